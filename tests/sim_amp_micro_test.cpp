// The simulated amplifier micro-controller, driven over its real pseudo-terminal as the controller would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/amp_micro.h"
#include "amplifier/crc8.h"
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
