// The simulated amplifier micro-controller, driven over its real pseudo-terminal as the controller would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "amplifier/crc8.h"
#include "platform/board_clock.h"
#include "sim/amp_micro.h"
#include "sim/tuner_physics.h"
#include "test_support.h"

namespace {

std::string Crc(const std::string& text, bool upperCase) { return FrameCrc(text, upperCase); }

std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsUpperHex(const std::string& s) { return s.find_first_not_of("0123456789ABCDEF") == std::string::npos; }

class AmpMicroLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    line = std::make_unique<RawLine>(sim.DevicePath());
    ASSERT_TRUE(line->ok()) << sim.DevicePath();
  }
  AmpMicroSim sim;
  std::unique_ptr<RawLine> line;
};

}  // namespace

TEST_F(AmpMicroLine, FramesAreAnsweredOnlyWhenTheirCrcChecks) {
  struct Case {
    std::string bytes;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"4dST;", true},                 // as the controller writes it
      {"4DST;", true},                 // upper case is accepted too
      {"4eST;", false},                // wrong CRC
      {"zzST;", false},                // CRC characters that are no hex digits
      {"ST;", false},                  // CRC missing
      {";", false},                    // too short
      {"d;", false},                   // too short
      {std::string("\x01\xff") + "4dST;", true},  // line noise before a frame is skipped
  };
  int bad = 0;
  std::vector<std::string> received;
  for (const Case& c : cases) {
    line->SendBytes(c.bytes);
    line->Send("VSM;");  // the next reply shows whether the frame before it was answered
    if (c.answered) {
      EXPECT_EQ(line->ReadReply().substr(0, 2), "ST") << c.bytes;
      received.push_back("ST;");
    } else {
      ++bad;
    }
    EXPECT_EQ(line->ReadReply(), "VSMV1.07.3;") << c.bytes;
    received.push_back("VSM;");
    EXPECT_EQ(sim.BadFrames(), bad) << c.bytes;
  }
  EXPECT_EQ(sim.Received(), received);
}

TEST_F(AmpMicroLine, CommandsGetTheirRepliesAndSetTheRelays) {
  AmpMicroState start = sim.Snapshot();
  EXPECT_TRUE(start.bypass);
  EXPECT_TRUE(start.resetFlag);
  struct Case {
    const char* command;
    const char* reply;
  };
  for (const Case& c : {Case{"VSM;", "VSMV1.07.3;"},
                        Case{"TU;", "TU0;"},
                        Case{"TU1;", "TU1;"},
                        Case{"TU;", "TU1;"},
                        Case{"SA2;", "SA2;"},
                        Case{"SA4;", "SA?;"},  // there are three outputs
                        Case{"AN2;", "AN2;"},
                        Case{"AT10;", "AT10;"},
                        Case{"AT20;", "AT?;"},
                        Case{"AB0;", "AB0;"},
                        Case{"MP1;", "MP1;"},
                        Case{"MT;", "MT00000000;"},
                        Case{"MT10001A2B3;", "MT10001A2B3;"},
                        Case{"MT;", "MT0001A2B3;"},
                        Case{"SF300000c;", "SF300000c;"},
                        Case{"FN2075;", "FN2075;"},
                        Case{"FN3075;", "FN?;"},
                        Case{"FS10050;", "FS10050;"},
                        Case{"FA00014250000;", "FA00014250000;"},
                        Case{"TS4095409515003700;", "TS4095409515003700;"},
                        Case{"PS0001000200030004;", "PS0001000200030004;"},
                        Case{"GM00120034;", "GM00120034;"},
                        Case{"CM1.000012500;", "CM1.000012500;"},
                        Case{"CPFFFF;", "CPFFFF;"},
                        Case{"GS;", "GS0000000000;"},
                        Case{"GS0200000001;", "GS0200000001;"},
                        Case{"GS;", "GS0200000001;"},
                        Case{"GS02;", "GS?;"},
                        Case{"MR0;", "MR0;"},  // the reset is reported once
                        Case{"MR0;", "MR1;"},
                        Case{"FM;", "FM0" "00000000000" ";"},
                        Case{"ER0004;", "ER?;"},
                        Case{"XY;", "XY?;"}}) {
    EXPECT_EQ(line->Ask(c.command), c.reply) << c.command;
  }
  sim.SetCounterFrequency(14250000);
  EXPECT_EQ(line->Ask("FM;"), "FM0" "00014250000" ";");
  sim.SetResetFlag(true);
  EXPECT_EQ(line->Ask("MR0;"), "MR0;");

  AmpMicroState s = sim.Snapshot();
  EXPECT_EQ(s.tunerOn, 1);
  EXPECT_EQ(s.antennaOut, 2);
  EXPECT_EQ(s.antennaIn, 2);
  EXPECT_EQ(s.attenuatorStep, 2);
  EXPECT_FALSE(s.bypass);
  EXPECT_TRUE(s.protection);
  EXPECT_EQ(s.tuneWord, 0x0001A2B3u);
  EXPECT_EQ(s.filterMask, 0x0c);
  EXPECT_EQ(s.fanMode, 2);
  EXPECT_EQ(s.fanPercent, 75);
  EXPECT_EQ(s.freqSensIn, 1);
  EXPECT_EQ(s.freqPeriod, 50);
  EXPECT_EQ(s.freqHz, 14250000);
  EXPECT_EQ(std::vector<int>(s.thresholds, s.thresholds + 4), (std::vector<int>{4095, 4095, 1500, 3700}));
  EXPECT_EQ(std::vector<int>(s.ps, s.ps + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<int>(s.gm, s.gm + 2), (std::vector<int>{12, 34}));
  EXPECT_EQ(s.multiplier, "1.000012500");
  EXPECT_EQ(s.generalSettings, "0200000001");
  EXPECT_EQ(s.latchedCleared, 1);
  EXPECT_FALSE(s.resetFlag);
}

// The relays and settings of the micro as one line, so that two states compare at a glance.
std::string StateLine(const AmpMicroState& s) {
  char text[512];
  snprintf(text, sizeof text,
           "filter %02x att %d out %d in %d bypass %d prot %d tune %08X tuner %d gs %s cm %s fan %d/%d [%d %d] "
           "fs %d %d ts %d %d %d %d ps %d %d %d %d gm %d %d fa %lld reset %d",
           s.filterMask, s.attenuatorStep, s.antennaOut, s.antennaIn, s.bypass, s.protection, s.tuneWord, s.tunerOn,
           s.generalSettings.c_str(), s.multiplier.c_str(), s.fanMode, s.fanPercent, s.fanOutput[0], s.fanOutput[1],
           s.freqSensIn, s.freqPeriod, s.thresholds[0], s.thresholds[1], s.thresholds[2], s.thresholds[3], s.ps[0],
           s.ps[1], s.ps[2], s.ps[3], s.gm[0], s.gm[1], s.freqHz, s.resetFlag);
  return text;
}

TEST_F(AmpMicroLine, RestartPutsEveryRelayBackToItsPowerOnState) {
  const std::string powerOn = StateLine(sim.Snapshot());
  ASSERT_EQ(powerOn, StateLine(AmpMicroState{}));
  // Each command moves the micro away from its power-on state.
  for (const char* command : {"SF300000c;", "AT11;", "SA3;", "AN2;", "AB0;", "MP1;", "MT10001A2B3;", "TU1;",
                              "GS0200000001;", "CM1.000012500;", "FN2075;", "FS10050;", "TS1000100010001000;",
                              "PS0001000200030004;", "GM00120034;", "FA00014250000;", "MR0;"}) {
    line->Ask(command);
    EXPECT_NE(StateLine(sim.Snapshot()), powerOn) << command;
    ASSERT_EQ(line->Ask("MR1;"), "MR1;") << command;
    EXPECT_EQ(StateLine(sim.Snapshot()), powerOn) << "after " << command;
  }
  // All of them at once, then the restart: the micro answers as after power-up.
  for (const char* command : {"SF300000c;", "AT11;", "SA3;", "AB0;", "MP1;", "MR0;"}) line->Ask(command);
  EXPECT_EQ(line->Ask("MR0;"), "MR1;");  // the reset was reported already
  ASSERT_EQ(line->Ask("MR1;"), "MR1;");
  EXPECT_EQ(StateLine(sim.Snapshot()), powerOn);
  std::string status = line->Ask("ST;");
  ASSERT_GE(status.size(), 4u);
  EXPECT_EQ(status.substr(2, 2), "08") << status;  // no attenuator pad, the bypass relay in
  EXPECT_EQ(line->Ask("MR0;"), "MR0;");            // the restart is reported once more
  EXPECT_EQ(line->Ask("MR0;"), "MR1;");
  // Only MR0 and MR1 exist; anything else is refused and restarts nothing.
  line->Ask("SA2;");
  for (const char* command : {"MR2;", "MR;", "MR11;"}) EXPECT_EQ(line->Ask(command), "MR?;") << command;
  EXPECT_EQ(sim.Snapshot().antennaOut, 2);
}

TEST_F(AmpMicroLine, AttenuatorPadsAndBypassRelayShowInTheStatus) {
  struct Case {
    const char* command;
    size_t position;  // of the status digit the relay shows in
    char digit;
    int step;
    bool bypass;
  };
  for (const Case& c : {Case{"AT01;", 2, '4', 1, true}, Case{"AT10;", 2, '8', 2, true}, Case{"AT11;", 2, 'C', 3, true},
                        Case{"AT00;", 2, '0', 0, true}, Case{"AB0;", 3, '0', 0, false}, Case{"AB1;", 3, '8', 0, true}}) {
    EXPECT_EQ(line->Ask(c.command), c.command);
    std::string status = line->Ask("ST;");
    ASSERT_EQ(status.size(), 37u) << status;
    EXPECT_EQ(status[c.position], c.digit) << c.command << " " << status;
    AmpMicroState s = sim.Snapshot();
    EXPECT_EQ(s.attenuatorStep, c.step) << c.command;
    EXPECT_EQ(s.bypass, c.bypass) << c.command;
  }
}

TEST_F(AmpMicroLine, StatusCarriesTheMeasurementsInTheirPositions) {
  AmpMeasurements m;
  m.stateBits0 = 0x1;
  m.stateBits1 = 0x2;
  m.adcIn = 123;
  m.adcFwd = 4567;
  m.adcRefl = 89;
  m.current = 12345;  // beyond four digits: reported as 9999
  m.temp1 = 2000;
  m.temp2 = -5;  // below zero: reported as 0
  m.alarmBits = 0xA5;
  m.state3 = 0xC;
  m.peak = 42;
  sim.SetMeasurements(m);
  ASSERT_EQ(line->Ask("AT01;"), "AT01;");
  // ampState0 = 2 dB pad | bit 0; ampState1 = bypass | bit 1; the alarm byte low nibble first.
  EXPECT_EQ(line->Ask("ST;"), "ST5A" "0123" "4567" "0089" "9999" "2000" "0000" "5A" "C" "0" "0042" ";");
}

TEST(AmpMicroEeprom, PagesIdentifyTheModel) {
  struct Case {
    int watts;
    uint8_t modelByte;
  };
  for (const Case& c : {Case{60, '0'}, Case{120, '1'}}) {
    AmpMicroSim sim(c.watts);
    ASSERT_TRUE(sim.Start());
    RawLine line(sim.DevicePath());
    ASSERT_TRUE(line.ok());
    const size_t sizes[4] = {32, 32, 8, 11};
    std::vector<uint8_t> pages[4];
    for (int page = 0; page < 4; ++page) {
      std::string head = "ER000" + std::to_string(page);
      std::string reply = line.Ask(head + ";");
      ASSERT_EQ(reply.substr(0, 6), head) << reply;
      ASSERT_EQ(reply.back(), ';');
      std::string hex = reply.substr(6, reply.size() - 7);
      EXPECT_TRUE(IsUpperHex(hex)) << reply;
      pages[page] = HexBytes(hex);
      EXPECT_EQ(pages[page].size(), sizes[page]) << c.watts << " page " << page;
    }
    for (int page : {0, 1})
      for (uint8_t byte : pages[page]) EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "page " << page;
    ASSERT_EQ(pages[2].size(), 8u);
    EXPECT_EQ(pages[2][1], c.modelByte) << c.watts;
    EXPECT_EQ(std::string(pages[3].begin(), pages[3].end()), "1.000000000");
  }
}

TEST(AmpMicroFaults, EachFaultShowsOnTheLine) {
  enum class CrcKind { Correct, Wrong, LowerCase };
  struct Case {
    AmpFault fault;
    const char* next;  // text of the frame that follows the version reply
    CrcKind crc;
    bool noise;  // junk in front of the frame
    int antenna;  // the output after "SA3;": only real answers switch it
  };
  for (const Case& c : {Case{AmpFault::NoReply, "TU0;", CrcKind::Correct, false, 1},
                        Case{AmpFault::LateReply, "TU0;", CrcKind::Correct, false, 3},
                        Case{AmpFault::BadCrc, "SA3;", CrcKind::Wrong, false, 1},
                        Case{AmpFault::RefusedQuestion, "SA?;", CrcKind::Correct, false, 1},
                        Case{AmpFault::RefusedBang, "SA!;", CrcKind::Correct, false, 1},
                        Case{AmpFault::RefusedAmpersand, "SA&;", CrcKind::Correct, false, 1},
                        Case{AmpFault::Garbage, "SA3;", CrcKind::Correct, true, 3},
                        Case{AmpFault::LowerCaseCrc, "SA3;", CrcKind::LowerCase, false, 3}}) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    AmpMicroSim sim;
    ASSERT_TRUE(sim.Start());
    RawLine line(sim.DevicePath());
    ASSERT_TRUE(line.ok());
    sim.SetLateReplyMs(200);
    sim.InjectFault(c.fault, 1, "SA");
    ASSERT_NE(Crc("SA3;", true), Crc("SA3;", false));  // the lower-case CRC differs from the right one
    line.Send("VSM;");
    line.Send("SA3;");
    line.Send("TU;");
    EXPECT_EQ(line.ReadReply(), "VSMV1.07.3;");  // other letters are not faulted

    std::string frame = line.ReadFrame();
    std::string text = c.next;
    ASSERT_GE(frame.size(), text.size() + 2) << frame;
    EXPECT_EQ(frame.substr(frame.size() - text.size()), text);
    std::string crc = frame.substr(frame.size() - text.size() - 2, 2);
    std::string noise = frame.substr(0, frame.size() - text.size() - 2);
    switch (c.crc) {
      case CrcKind::Correct:
        EXPECT_EQ(crc, Crc(text, true));
        break;
      case CrcKind::LowerCase:
        EXPECT_EQ(crc, Crc(text, false));
        break;
      case CrcKind::Wrong:
        EXPECT_NE(Upper(crc), Crc(text, true));
        break;
    }
    if (c.noise) {
      ASSERT_GE(noise.size(), 1u);
      EXPECT_EQ(std::string("0123456789abcdefABCDEF").find(noise[0]), std::string::npos) << noise;
    } else {
      EXPECT_EQ(noise, "");
    }

    if (c.fault == AmpFault::LateReply) {
      EXPECT_EQ(line.ReadFrame(), Crc("SA3;", true) + "SA3;");  // after the reply to the next command
    } else if (c.fault != AmpFault::NoReply) {
      EXPECT_EQ(line.ReadReply(), "TU0;");
    }
    EXPECT_EQ(sim.Snapshot().antennaOut, c.antenna);
    EXPECT_EQ(sim.Received(), (std::vector<std::string>{"VSM;", "SA3;", "TU;"}));
    // The fault is used up: the same command is answered normally again.
    EXPECT_EQ(line.Ask("SA2;"), "SA2;");
  }
}

TEST_F(AmpMicroLine, FaultsCountOnlyTheCommandsTheyAreMeantFor) {
  sim.InjectFault(AmpFault::RefusedQuestion, 2, "SA");
  EXPECT_EQ(line->Ask("VSM;"), "VSMV1.07.3;");
  EXPECT_EQ(line->Ask("SA2;"), "SA?;");
  EXPECT_EQ(line->Ask("SA2;"), "SA?;");
  EXPECT_EQ(line->Ask("SA2;"), "SA2;");

  // A reply whose CRC is all digits reads the same in either case: the fault waits for one
  // with a letter in its CRC.
  ASSERT_EQ(Crc("AN2;", true), Crc("AN2;", false));
  ASSERT_NE(Crc("SA3;", true), Crc("SA3;", false));
  sim.InjectFault(AmpFault::LowerCaseCrc);
  line->Send("AN2;");
  EXPECT_EQ(line->ReadFrame(), Crc("AN2;", true) + "AN2;");
  line->Send("SA3;");
  EXPECT_EQ(line->ReadFrame(), Crc("SA3;", false) + "SA3;");
  line->Send("SA3;");
  EXPECT_EQ(line->ReadFrame(), Crc("SA3;", true) + "SA3;");

  // Faults are served in the order they were injected.
  sim.InjectFault(AmpFault::RefusedBang);
  sim.InjectFault(AmpFault::RefusedAmpersand);
  EXPECT_EQ(line->Ask("ST;"), "ST!;");
  EXPECT_EQ(line->Ask("ST;"), "ST&;");
  EXPECT_EQ(line->Ask("ST;").size(), 37u);
}

TEST_F(AmpMicroLine, ReceivedListsTheValidCommandsInOrder) {
  line->Send("ST;");
  line->SendBytes("00FM;");  // bad CRC: not listed
  line->Send("MT100800000;");
  line->Send("AB0;");
  line->Send("FM;");
  ASSERT_TRUE(sim.WaitReceived(4, 2000));
  EXPECT_EQ(sim.Received(), (std::vector<std::string>{"ST;", "MT100800000;", "AB0;", "FM;"}));
  EXPECT_EQ(sim.ReceivedCount(), 4u);
  EXPECT_EQ(sim.BadFrames(), 1);
  sim.ClearReceived();
  EXPECT_EQ(sim.ReceivedCount(), 0u);
  EXPECT_TRUE(sim.Received().empty());
  EXPECT_FALSE(sim.WaitReceived(1, 50));
  line->Send("ST;");
  EXPECT_TRUE(sim.WaitReceived(1, 2000));
  EXPECT_EQ(sim.Received(), (std::vector<std::string>{"ST;"}));
}

TEST(AmpMicroLink, LinkReplacesAStaleOneAndTheLineSurvivesReopening) {
  TempBoardRoot root;
  ASSERT_EQ(mkdir(root.Real("/dev").c_str(), 0755), 0);
  std::string link = root.Real("/dev/ttyAMA0");
  ASSERT_EQ(symlink("no-such-terminal", link.c_str()), 0);
  AmpMicroSim sim(120);
  EXPECT_FALSE(sim.LinkInto(link));  // not running yet: nothing to link to
  ASSERT_TRUE(sim.Start());
  EXPECT_FALSE(sim.Start());
  ASSERT_TRUE(sim.LinkInto(link));
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(target, sim.DevicePath());
  for (int opening = 0; opening < 2; ++opening) {  // the controller may close and reopen its port
    RawLine line(link);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.Ask("SA3;"), "SA3;") << opening;
  }
  sim.Stop();
  EXPECT_EQ(sim.DevicePath(), "");
  ASSERT_TRUE(sim.Start());  // a stopped micro can be started again on a new line
  RawLine line(sim.DevicePath());
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.Ask("TU;"), "TU0;");
}

namespace {

std::string TuneText(uint32_t word) {
  char text[16];
  snprintf(text, sizeof text, "MT1%08X;", static_cast<unsigned>(word));
  return text;
}

double SwrOfLoad(std::complex<double> z) { return SwrOfReflection(ReflectionOf(z)); }

}  // namespace

// Three antennas on the three outputs: the antenna command switches the load, each output has
// its own best tuner setting, and a setting found on one output is a poor match on the others.
TEST(AmpMicroAntennas, EachOutputHasItsOwnLoadAndNeedsItsOwnTuning) {
  AmpMicroSim sim;
  ASSERT_TRUE(sim.Start());
  RawLine line(sim.DevicePath());
  ASSERT_TRUE(line.ok());
  sim.SetTimeScale(0);
  sim.SetDrive(5);
  sim.SetTransmitting(true);
  const double hz = 14.2e6;
  ASSERT_EQ(line.Ask("FA00014200000;"), "FA00014200000;");
  const Antenna antennas[3] = {{AntennaKind::Dipole, 0}, {AntennaKind::Doublet, 0}, {AntennaKind::LongWire, 0}};
  EXPECT_NEAR(sim.Truth().op.swr, 1.0, 1e-9);  // every output terminated at power-on
  for (int output = 1; output <= 3; ++output) sim.ConnectAntenna(output, antennas[output - 1]);

  BestMatch best[3];
  int reflectedAtBypass[3];
  for (int output = 1; output <= 3; ++output) {
    SCOPED_TRACE(output);
    std::string select = "SA" + std::to_string(output) + ";";
    ASSERT_EQ(line.Ask(select), select);
    EXPECT_EQ(sim.SelectedOutput(), output);
    Antenna on;
    ASSERT_TRUE(sim.AntennaOn(output, &on));
    EXPECT_EQ(on.kind, antennas[output - 1].kind);
    // Around the tuner, the amplifier sees the antenna itself.
    uint32_t bypass = TuneWordOf(0, 0, 3);
    ASSERT_EQ(line.Ask(TuneText(bypass)), TuneText(bypass));
    EXPECT_NEAR(sim.Truth().op.swr, SwrOfLoad(AntennaImpedance(antennas[output - 1], hz)), 1e-9);
    std::string status = line.Ask("ST;");
    ASSERT_EQ(status.size(), 37u) << status;
    reflectedAtBypass[output - 1] = std::stoi(status.substr(12, 4));
    EXPECT_EQ(reflectedAtBypass[output - 1], sim.Truth().readings.adcRefl);
    // The best setting of this output matches it.
    best[output - 1] = sim.BestReachable();
    ASSERT_EQ(line.Ask(TuneText(best[output - 1].word)), TuneText(best[output - 1].word));
    EXPECT_NEAR(sim.Truth().op.swr, best[output - 1].swr, 1e-9);
    EXPECT_LT(best[output - 1].swr, 1.5);
  }
  EXPECT_NE(reflectedAtBypass[0], reflectedAtBypass[1]);
  EXPECT_NE(reflectedAtBypass[1], reflectedAtBypass[2]);
  for (int from = 0; from < 3; ++from) {
    for (int to = 0; to < 3; ++to) {
      if (from == to) continue;
      SCOPED_TRACE(std::to_string(from + 1) + " on " + std::to_string(to + 1));
      EXPECT_NE(best[from].word, best[to].word);
      std::string select = "SA" + std::to_string(to + 1) + ";";
      ASSERT_EQ(line.Ask(select), select);
      ASSERT_EQ(line.Ask(TuneText(best[from].word)), TuneText(best[from].word));
      // The two high-impedance antennas are the closest pair: SWR about 2.15 against 1.1.
      EXPECT_GT(sim.Truth().op.swr, 2.0);
      EXPECT_GT(sim.Truth().op.swr, 1.5 * best[to].swr);
    }
  }

  // Only a command the micro carried out switches the relay: a refused or unanswered one leaves
  // the load where it was.
  ASSERT_EQ(line.Ask("SA3;"), "SA3;");
  ASSERT_EQ(line.Ask(TuneText(best[2].word)), TuneText(best[2].word));
  sim.InjectFault(AmpFault::NoReply, 1, "SA");
  line.Send("SA1;");
  EXPECT_EQ(line.Ask("SA4;"), "SA?;");
  EXPECT_EQ(sim.SelectedOutput(), 3);
  EXPECT_NEAR(sim.Truth().op.swr, best[2].swr, 1e-9);
  // "antenna KIND" on the console changes the antenna of the selected output only.
  EXPECT_EQ(sim.Command("antenna dummy"), "antenna 3 dummy");
  Antenna on;
  ASSERT_TRUE(sim.AntennaOn(3, &on));
  EXPECT_EQ(on.kind, AntennaKind::DummyLoad);
  ASSERT_TRUE(sim.AntennaOn(2, &on));
  EXPECT_EQ(on.kind, AntennaKind::Doublet);
  ASSERT_EQ(line.Ask(TuneText(TuneWordOf(0, 0, 3))), TuneText(TuneWordOf(0, 0, 3)));
  EXPECT_LT(sim.Truth().op.swr, 1.1);
}

// The console's amplifier lines: what each one answers and the faults it leaves to come.
TEST(AmpMicroConsole, FaultAndAntennaLinesAreCheckedAndListed) {
  AmpMicroSim sim;
  struct Case {
    const char* line;
    const char* answer;  // the start of it for errors
    const char* pending;
  };
  const Case cases[] = {
      {"ampfault", "amplifier faults to come: none", "none"},
      {"ampfault late", "amplifier faults to come: late 1", "late 1"},
      {"ampfault noreply 3", "amplifier faults to come: late 1, noreply 3", "late 1, noreply 3"},
      {"ampfault badcrc 2 ST", "amplifier faults to come: late 1, noreply 3, badcrc 2 ST", "late 1, noreply 3, badcrc 2 ST"},
      {"ampfault clear", "amplifier faults cleared", "none"},
      {"ampfault garbage 1 FM", "amplifier faults to come: garbage 1 FM", "garbage 1 FM"},
      {"ampfault refused! 4", "amplifier faults to come: garbage 1 FM, refused! 4", "garbage 1 FM, refused! 4"},
      {"ampfault clear", "amplifier faults cleared", "none"},
      {"ampfault lowercrc", "amplifier faults to come: lowercrc 1", "lowercrc 1"},
      {"ampfault delay 300", "late replies come 300 ms late", "lowercrc 1"},
      {"ampfault clear", "amplifier faults cleared", "none"},
      {"ampfault late 0", "error: ", "none"},
      {"ampfault noreply -1", "error: ", "none"},
      {"ampfault noreply 2x", "error: ", "none"},
      {"ampfault bogus", "error: ", "none"},
      {"ampfault late 2 st", "error: ", "none"},
      {"ampfault late 2 SAM", "error: ", "none"},
      {"ampfault late 2 SA x", "error: ", "none"},
      {"ampfault delay", "error: ", "none"},
      {"ampfault delay 0", "error: ", "none"},
      {"ampfault clear now", "error: ", "none"},
      {"antenna", "antenna outputs: 1* 50ohm 2 50ohm 3 50ohm", "none"},
      {"antenna 2 doublet 7100000", "antenna 2 doublet 7100000", "none"},
      {"antenna longwire", "antenna 1 longwire", "none"},
      {"antenna", "antenna outputs: 1* longwire 2 doublet 7100000 3 50ohm", "none"},
      {"antenna 4 dipole", "error: ", "none"},
      {"antenna yagi", "error: ", "none"},
      {"antenna dipole x", "error: ", "none"},
      {"antenna 3", "error: ", "none"},
      {"key", "error: ", "none"},
  };
  for (const Case& c : cases) {
    std::string answer = sim.Command(c.line);
    EXPECT_EQ(answer.substr(0, strlen(c.answer) == 7 ? 7 : std::string::npos), c.answer) << c.line;
    EXPECT_EQ(sim.PendingFaults(), c.pending) << c.line;
  }
}

// Each amplifier fault typed on the console, on the line: the next N answers to the faulted
// command show it, the one after is normal again, and other commands are not touched.
TEST(AmpMicroConsole, EveryFaultLineShowsOnTheLine) {
  enum class Shows { Nothing, WrongCrc, Noise, LowerCaseCrc, Refused };
  struct Case {
    const char* line;
    int count;
    Shows shows;
    const char* text;  // of the faulted reply
  };
  const Case cases[] = {
      {"ampfault noreply 3 SA", 3, Shows::Nothing, ""},
      {"ampfault badcrc 2 SA", 2, Shows::WrongCrc, "SA3;"},
      {"ampfault garbage 2 SA", 2, Shows::Noise, "SA3;"},
      {"ampfault lowercrc 1 SA", 1, Shows::LowerCaseCrc, "SA3;"},
      {"ampfault refused 2 SA", 2, Shows::Refused, "SA?;"},
      {"ampfault refused! 1 SA", 1, Shows::Refused, "SA!;"},
      {"ampfault refused& 1 SA", 1, Shows::Refused, "SA&;"},
  };
  ASSERT_NE(Crc("SA3;", true), Crc("SA3;", false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AmpMicroSim sim;
    ASSERT_TRUE(sim.Start());
    RawLine line(sim.DevicePath());
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(sim.Command(c.line).rfind("amplifier faults to come: ", 0), 0u);
    for (int i = 0; i <= c.count; ++i) {
      bool faulted = i < c.count;
      line.Send("SA3;");
      line.Send("VSM;");  // its reply marks the end of what the antenna command got
      std::string frame = line.ReadFrame();
      if (faulted && c.shows == Shows::Nothing) {
        EXPECT_EQ(frame, Crc("VSMV1.07.3;", true) + "VSMV1.07.3;") << i;
        continue;
      }
      EXPECT_EQ(line.ReadReply(), "VSMV1.07.3;") << i;
      std::string text = faulted ? c.text : "SA3;";
      ASSERT_GE(frame.size(), text.size() + 2) << frame;
      EXPECT_EQ(frame.substr(frame.size() - text.size()), text) << i;
      std::string crc = frame.substr(frame.size() - text.size() - 2, 2);
      std::string before = frame.substr(0, frame.size() - text.size() - 2);
      Shows seen = !before.empty()              ? Shows::Noise
                   : crc == Crc(text, true)     ? (text != "SA3;" ? Shows::Refused : Shows::Nothing)
                   : crc == Crc(text, false)    ? Shows::LowerCaseCrc
                                                : Shows::WrongCrc;
      EXPECT_EQ(static_cast<int>(seen), static_cast<int>(faulted ? c.shows : Shows::Nothing)) << i << " " << frame;
    }
    EXPECT_EQ(sim.PendingFaults(), "none");
  }
}

// A late reply comes after the controller's 1.5 s reply time-out: 2 s by default, or as set.
TEST(AmpMicroConsole, LateReplyComesAfterTheReplyTimeOut) {
  ASSERT_TRUE(SetBoardClockScale(0.1));  // a board second lasts 100 ms
  struct Case {
    const char* delayLine;  // nullptr: the default
    int64_t lateMs;
  };
  for (const Case& c : {Case{nullptr, 2000}, Case{"ampfault delay 3500", 3500}}) {
    AmpMicroSim sim;
    ASSERT_TRUE(sim.Start());
    RawLine line(sim.DevicePath());
    ASSERT_TRUE(line.ok());
    if (c.delayLine != nullptr) sim.Command(c.delayLine);
    sim.Command("ampfault late");
    int64_t sent = BoardNowMs();
    line.Send("TU;");
    line.Send("SA2;");
    EXPECT_EQ(line.ReadReply(), "SA2;");  // the next command is answered at once
    EXPECT_EQ(line.ReadReply(c.lateMs + 2000), "TU0;");
    int64_t arrived = BoardNowMs();
    EXPECT_GE(arrived - sent, c.lateMs);
    EXPECT_GT(arrived - sent, 1500);
    EXPECT_EQ(line.Ask("TU;"), "TU0;");  // one reply only was late
  }
  SetBoardClockScale(1.0);
}

// The record of the commands is a fixed ring: the latest kKept texts, the count of all of them.
TEST(AmpMicroRecord, KeepsTheLatestCommandsInAFixedRing) {
  AmpMicroSim sim;
  ASSERT_TRUE(sim.Start());
  RawLine line(sim.DevicePath());
  ASSERT_TRUE(line.ok());
  const size_t total = PtyLine::kKept + 500;
  auto text = [](size_t i) {
    char t[20];
    snprintf(t, sizeof t, "FA%011zu;", i);
    return std::string(t);
  };
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(line.Ask(text(i)), text(i));
  EXPECT_EQ(sim.ReceivedCount(), total);
  std::vector<std::string> kept = sim.Received();
  ASSERT_EQ(kept.size(), PtyLine::kKept);
  EXPECT_EQ(kept.front(), text(total - PtyLine::kKept));
  EXPECT_EQ(kept.back(), text(total - 1));
  EXPECT_TRUE(sim.WaitForCommand(text(total - 1), 0));
  EXPECT_FALSE(sim.WaitForCommand(text(0), 0));  // gone from the ring
  // A text longer than a slot is kept cut to kTextMax characters.
  std::string longText = "GS" + std::string(40, '7') + ";";
  EXPECT_EQ(line.Ask(longText), "GS?;");
  EXPECT_EQ(sim.Received().back(), longText.substr(0, PtyLine::kTextMax));
  sim.ClearReceived();
  EXPECT_EQ(sim.ReceivedCount(), 0u);
  EXPECT_TRUE(sim.Received().empty());
}
