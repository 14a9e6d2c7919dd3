// Amplifier protocol without the port: CRC and framing, command texts, reply decoding, thresholds, the command ring.
#include <gtest/gtest.h>

#include <iterator>
#include <thread>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/amp_decoder.h"
#include "amplifier/calibration.h"
#include "record/calibration_table.h"
#include "amplifier/command_queue.h"
#include "amplifier/crc8.h"
#include "amplifier/error_list.h"
#include "amplifier/linear.h"
#include "amplifier/link_commands.h"
#include "amplifier/thresholds.h"
#include "record/globals.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "test_support.h"

namespace {

std::string Frame(const std::string& text, bool upper = true) { return FrameCrc(text, upper) + text; }

// Feeds a whole frame to the receiver; returns 1 for a valid frame, -1 for a CRC error, 0 if incomplete.
int Feed(LinearReceiver* rx, const std::string& bytes) {
  int result = 0;
  for (char c : bytes) {
    bool crcError = false;
    if (LinearReceiveByte(rx, c, &crcError)) result = 1;
    if (crcError) result = -1;
  }
  return result;
}

// A status reply text with the given fields in their positions.
std::string StatusReply(int s0, int s1, int in, int fwd, int refl, int current, int t1, int t2, int alarms, int s3 = 0) {
  char text[64];
  snprintf(text, sizeof text, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X%X00000;", s0, s1, in, fwd, refl, current, t1, t2,
           alarms & 15, alarms >> 4, s3);
  return text;
}

}  // namespace

TEST(AmpFraming, CrcOfKnownTexts) {
  EXPECT_EQ(Sys_Crc8Calculation("123456789", 9), 0xA1);
  EXPECT_EQ(Sys_Crc8Calculation("ST;", 3), 0x4D);
  EXPECT_EQ(Frame("ST;", false), "4dST;");
  const struct {
    uint8_t crc;
    bool upper;
    const char* text;
  } hex[] = {{0xA1, true, "A1"}, {0xA1, false, "a1"}, {0x0F, true, "0F"}, {0xE0, false, "e0"}, {0x00, true, "00"}};
  for (const auto& c : hex) {
    char text[3] = "??";
    Crc8Hex(c.crc, c.upper, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(AmpFraming, ReceiverAcceptsOnlyUpperCaseCrcOfTheText) {
  struct Case {
    std::string bytes;
    int result;
  };
  std::string reply = StatusReply(0, 0, 0, 0, 0, 0, 2000, 2000, 0);
  for (const Case& c : {Case{Frame(reply), 1}, Case{Frame(reply, false), -1}, Case{"00" + reply, -1},
                        Case{Frame("FM000007074000;"), 1}, Case{";", -1}, Case{Frame("AB1;").substr(0, 4), 0}}) {
    LinearReceiver rx;
    EXPECT_EQ(Feed(&rx, c.bytes), c.result) << c.bytes;
  }
  // The frame buffer restarts after 500 characters without ';', then takes the next frame.
  LinearReceiver rx;
  EXPECT_EQ(Feed(&rx, std::string(500, 'x')), 0);
  EXPECT_EQ(Feed(&rx, Frame("AB1;")), 1);
  EXPECT_STREQ(rx.frame + 2, "AB1;");
}

TEST(AmpCommands, EveryCodeBuildsItsText) {
  TestWorks w;
  w->antenna = 1;
  w->freqHz = 7074000;
  w->TuneVal = 0x00812345;
  w->FreqSensIn = 1;
  w->FreqPeriodTime = 105;
  w->attenuator = 2;
  w->AttenuatorTune = 3;
  w->antennaIn = 2;
  w->tsValues[0] = 2000;
  w->tsValues[1] = 1234;
  w->tsValues[2] = 99;
  w->tsValues[3] = 2915;
  w->fanPercent = 55;
  w->PSpar3 = 80;
  w->PSpar4 = 50;
  w->FilterMask = 0x0a;
  w->cpuFanPercent = 30;
  strcpy(w->generalSettings, "0000000000");
  w->ModeWorkIdx = 0;
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {kCmdReadVersion, "VSM;"}, {kCmdStatus, "ST;"}, {kCmdTunerOn, "TU1;"}, {kCmdTunerOff, "TU0;"},
      {kCmdReadTuner, "TU;"}, {kCmdSelectAntenna, "SA2;"}, {kCmdFreqPoll, "FM;"},
      {kCmdSetFrequency, "FA00007074000;"}, {kCmdReadTuneValue, "MT;"}, {kCmdSendTuneValue, "MT100812345;"},
      {kCmdCounterSetup, "FS10010;"}, {kCmdClearProtections, "CPFFFF;"}, {kCmdAttenuator, "AT10;"},
      {kCmdAttenuatorTune, "AT11;"}, {kCmdAttenuatorFull, "AT11;"}, {kCmdProtectionOff, "MP0;"},
      {kCmdProtectionOn, "MP1;"}, {kCmdAmpOperate, "AB0;"}, {kCmdAmpBypass, "AB1;"}, {kCmdAntennaInput, "AN2;"},
      {kCmdThresholds, "TS2000123400992915;"}, {kCmdFanSpeed, "FN1055;"},
      {kCmdPowerSupervision, "PS0001100000800050;"}, {kCmdBandFilter, "SF300000a;"}, {kCmdMicroRestart, "MR1;"},
      {kCmdReadMicroReset, "MR0;"}, {kCmdGenericMode, "GM00020100;"}, {kCmdReadGeneralSettings, "GS;"}, {kCmdWriteGeneralSettings, "GS0200000000;"},
      {kCmdReadEeprom0, "ER0000;"}, {kCmdReadEeprom1, "ER0001;"}, {kCmdReadEeprom2, "ER0002;"},
      {kCmdCpuFan, "FN1030;"}, {kCmdCounterMultiplier, "CM1.000000000;"}, {kCmdReadEeprom3, "ER0003;"},
      // Tune value commands change the word first: bypass keeping C and L, default, bypass C = L = 0.
      {kCmdTunerBypassKeep, "MT100012345;"}, {kCmdTunerDefault, "MT100800000;"},
      {kCmdTunerBypassZero, "MT100010000;"},
  };
  for (const Case& c : cases) {
    char text[32];
    int len = BuildLinearCommand(w.get(), c.code, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.code;
    EXPECT_EQ(len, static_cast<int>(strlen(c.text))) << c.code;
    ASSERT_NE(LinearCommandLetters(c.code), nullptr) << c.code;
    EXPECT_EQ(std::string(LinearCommandLetters(c.code)), std::string(c.text, 2)) << c.code;
  }
  // The link's two states, the codes that name nothing (25, 26, 29, 31) and codes out of range.
  for (int code : std::initializer_list<int>{kLinearReceive, kLinearDecode, 25, 26, 29, 31, kLinearCodeCount, -1}) {
    char text[32];
    EXPECT_EQ(BuildLinearCommand(w.get(), code, text, sizeof text), 0) << code;
  }
  // The fan command follows the fan mode, and sending it records what went out.
  w->FANmode = 1;
  char text[32];
  BuildLinearCommand(w.get(), kCmdFanSpeed, text, sizeof text);
  EXPECT_STREQ(text, "FN2055;");
  w->fanCmdPending = 1;
  AfterLinearCommandSent(w.get(), kCmdFanSpeed, text);
  EXPECT_EQ(w->fanCmdPending, 0);
  EXPECT_EQ(w->fanPercentSent, 55);
  // The general-settings bit is cleared for any interface but the generic one.
  w->ModeWorkIdx = 1;
  BuildLinearCommand(w.get(), kCmdWriteGeneralSettings, text, sizeof text);
  EXPECT_STREQ(text, "GS0000000000;");
  // Standby sets the attenuator selection, operate takes it back to the step in use; MT1
  // reports the tuner bypass bit of the word.
  AfterLinearCommandSent(w.get(), kCmdAmpBypass, "AB1;");
  EXPECT_EQ(w->AttenuatorSel, 4);
  w->attenuator = 2;
  AfterLinearCommandSent(w.get(), kCmdAmpOperate, "AB0;");
  EXPECT_EQ(w->AttenuatorSel, 2);
  w->TuneVal = 0x00010000;
  AfterLinearCommandSent(w.get(), kCmdSendTuneValue, "MT100010000;");
  EXPECT_EQ(w->TunerBypassed, 1);
}

class AmpReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    InitErrorTable(w.get());
    w->errorFlags = 0;
    linearProcessStatus = kLinearReceive;
  }
  // Decodes a reply as the answer to the command of its own letters.
  void Decode(const std::string& text) {
    if (text.size() >= 2) LastCmdSent(w.get(), text[0], text[1], kCmdStatus);
    DecodeAfter(text);
  }
  // Decodes a reply as it comes, after whatever command was recorded as sent.
  void DecodeAfter(const std::string& text) { DecodeCatCmd(w.get(), text.c_str(), static_cast<int>(text.size())); }
  // The log lines of decoding a reply after the command `code` was sent, starting from a clean retry count.
  std::string DecodeAfterCommand(int code, const std::string& text) {
    const char* letters = LinearCommandLetters(code);
    LastCmdSent(w.get(), letters[0], letters[1], code);
    w->retryCount = 0;
    linearProcessStatus = kLinearReceive;
    testing::internal::CaptureStderr();
    DecodeAfter(text);
    return testing::internal::GetCapturedStderr();
  }
  TestWorks w;
};

// Restores the real-time board clock whatever the test did.
struct RealClockAfter {
  ~RealClockAfter() { SetBoardClockScale(1.0); }
};

TEST_F(AmpReplies, IdentityAndEepromPages) {
  Decode("VSMV1.07.3;");
  EXPECT_STREQ(w->microVersion, "V1.07.3");
  Decode("ER0000" + std::string("5645584D4F522D3630572D303030303132333400000000000000000000000000") + ";");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w->ee0Data), 19), "VEXMOR-60W-00001234");
  Decode("ER0002013141424344454600;");
  EXPECT_EQ(w->ee2Byte0, 0x01);
  EXPECT_EQ(w->ee2Byte1, 0x31);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w->ee2Data), 6), "ABCDEF");
  EXPECT_EQ(number_ofStep_meter_FWD, 120);
  Decode("ER0002013041424344454600;");
  EXPECT_EQ(number_ofStep_meter_FWD, 60);
  Decode("ER0003" + std::string("312E303030303130303030") + ";");  // "1.000010000"
  EXPECT_DOUBLE_EQ(w->multiplier, 1.00001);
  Decode("ER0003" + std::string("322E353030303030303030") + ";");  // 2.5 is outside 0..2: kept
  EXPECT_DOUBLE_EQ(w->multiplier, 1.00001);
  EXPECT_EQ(linearProcessStatus, kCmdStatus);
}

TEST_F(AmpReplies, RelaysSettingsAndCounters) {
  struct AtCase {
    const char* reply;
    int step;
  };
  for (AtCase c : {AtCase{"AT00;", 0}, AtCase{"AT01;", 1}, AtCase{"AT10;", 2}, AtCase{"AT11;", 3}}) {
    Decode(c.reply);
    EXPECT_EQ(w->attenuatorRead, c.step) << c.reply;
  }
  Decode("SA3;");
  EXPECT_EQ(w->antenna, 2);
  Decode("AB0;");
  EXPECT_EQ(w->ampBypass, 0);
  Decode("TU1;");
  EXPECT_EQ(w->tunerOn, 1);
  Decode("FM000007074000;");
  EXPECT_EQ(w->freqMeasured, 7074000);
  Decode("FM000000000000;");
  EXPECT_EQ(w->freqMeasured, 7074000);
  Decode("FM0abcdefghijk;");
  EXPECT_EQ(w->freqMeasured, 7074000);
  Decode("GS0123456789;");
  EXPECT_STREQ(w->generalSettings, "0123456789");
  LogOpen(false);
  testing::internal::CaptureStderr();
  Decode("GS01234;");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(w->generalSettings, "01234");
  EXPECT_NE(log.find("ERRORE!! Impostazioni Generali\n"), std::string::npos);
  w->errorFlags = 1;
  Decode("CPFFFF;");
  EXPECT_EQ(w->errorFlags & 1, 0);
  // The reset flag's reply sets bit 0 and clears bit 1; the restart's own answer changes nothing.
  w->microFlags = 2;
  Decode("MR0;");
  EXPECT_EQ(w->microFlags, 1);
  w->microFlags = 2;
  Decode("MR1;");
  EXPECT_EQ(w->microFlags, 2);
  w->CarrierRequest = 0x10;
  Decode("AN1;");
  EXPECT_EQ(w->antennaIn, 1);
  EXPECT_EQ(w->CarrierRequest, 0x30);
  w->microReady = 0;
  Decode("CM1.000000000;");
  EXPECT_EQ(w->microReady, 1);
}

TEST_F(AmpReplies, RefusedAndUnknownRepliesRetryTheCommand) {
  RealClockAfter restore;
  SetBoardClockScale(0.1);  // the 20 ms pause after each reply
  LogOpen(false);
  struct Case {
    const char* reply;
    const char* line;
  };
  const char* const refused = "---------------------------------------CMD Errato:";
  const char* const unknown = "---------------------------------------cmd non riconosciuto:";
  // A refusal of the command just sent; a refusal of some other command, a reply with other
  // letters or one too short to have any answers no command just sent.
  for (const Case& c : {Case{"FA?;", refused}, Case{"FA!;", refused}, Case{"FA&;", refused}, Case{"SA?;", unknown},
                        Case{"ZZ12;", unknown}, Case{"S;", unknown}, Case{"FM000007074000;", unknown}}) {
    std::string log = DecodeAfterCommand(kCmdSetFrequency, c.reply);
    EXPECT_EQ(linearProcessStatus, kCmdSetFrequency) << c.reply;
    EXPECT_EQ(w->retryCount, 1) << c.reply;
    EXPECT_EQ(log, std::string(c.line) + c.reply + "\n" +
                       "--------------------------------------- ERROR LINEAR: RETRAY FA (" +
                       std::to_string(w->retryTotal.load()) + " , 1)\n")
        << c.reply;
  }
  EXPECT_EQ(w->freqMeasured, 0) << "an FM reply was taken for the answer to FA";
}

TEST_F(AmpReplies, EveryReplyIsTakenOnlyForItsOwnCommand) {
  RealClockAfter restore;
  SetBoardClockScale(0.1);  // the pauses after each reply
  LogOpen(false);
  const std::string status = StatusReply(0, 0, 0, 0, 0, 0, 2047, 2047, 0);
  const std::string page = std::string(64, '3') + ";";
  struct Case {
    int code;
    std::string reply;
  };
  const Case cases[] = {
      {kCmdReadVersion, "VSMV1.07.3;"}, {kCmdStatus, status}, {kCmdTunerOn, "TU1;"}, {kCmdTunerOff, "TU0;"},
      {kCmdReadTuner, "TU1;"}, {kCmdSelectAntenna, "SA2;"}, {kCmdFreqPoll, "FM000007074000;"},
      {kCmdSetFrequency, "FA00007074000;"}, {kCmdReadTuneValue, "MT00812345;"}, {kCmdSendTuneValue, "MT100812345;"},
      {kCmdCounterSetup, "FS10010;"}, {kCmdClearProtections, "CPFFFF;"}, {kCmdAttenuator, "AT10;"},
      {kCmdAttenuatorTune, "AT11;"}, {kCmdAttenuatorFull, "AT11;"}, {kCmdProtectionOff, "MP0;"},
      {kCmdProtectionOn, "MP1;"}, {kCmdAmpOperate, "AB0;"}, {kCmdAmpBypass, "AB1;"}, {kCmdAntennaInput, "AN1;"},
      {kCmdThresholds, "TS2000123400992915;"}, {kCmdFanSpeed, "FN1055;"}, {kCmdPowerSupervision, "PS0001100000800050;"},
      {kCmdRecallTuneValue, "MT100812345;"}, {kCmdBandFilter, "SF300000a;"}, {kCmdMicroRestart, "MR1;"},
      {kCmdReadMicroReset, "MR0;"}, {kCmdGenericMode, "GM00020100;"}, {kCmdReadGeneralSettings, "GS0000000000;"},
      {kCmdWriteGeneralSettings, "GS0200000000;"}, {kCmdReadEeprom0, "ER0000" + page}, {kCmdReadEeprom1, "ER0001" + page},
      {kCmdReadEeprom2, "ER0002" + page}, {kCmdTunerBypassKeep, "MT100012345;"}, {kCmdTunerDefault, "MT100800000;"},
      {kCmdCpuFan, "FN1030;"}, {kCmdCounterMultiplier, "CM1.000000000;"}, {kCmdReadEeprom3, "ER0003312E303030303030303030;"},
      {kCmdTunerBypassZero, "MT100010000;"},
  };
  size_t commands = 0;
  for (int code = 0; code < kLinearCodeCount; ++code) commands += LinearCommandLetters(code) != nullptr ? 1 : 0;
  ASSERT_EQ(std::size(cases), commands) << "every command has its reply here";
  for (const Case& c : cases) {
    std::string log = DecodeAfterCommand(c.code, c.reply);
    EXPECT_EQ(w->retryCount, 0) << c.reply;
    EXPECT_NE(linearProcessStatus, c.code) << c.reply;
    EXPECT_EQ(log.find("cmd non riconosciuto"), std::string::npos) << c.reply << log;
    // The same reply after a command of other letters is not its answer: that command is retried.
    int other = std::string(c.reply, 0, 2) == "ST" ? kCmdFreqPoll : kCmdStatus;
    log = DecodeAfterCommand(other, c.reply);
    EXPECT_EQ(w->retryCount, 1) << c.reply;
    EXPECT_EQ(linearProcessStatus, other) << c.reply;
    EXPECT_EQ(log.rfind("---------------------------------------cmd non riconosciuto:" + c.reply + "\n", 0), 0u) << log;
  }
}

TEST_F(AmpReplies, StatusIsDecodedOnlyOnceTheMicroIsReady) {
  // ampState0 0xC (both pads), ampState1 0xB (transmitting, high SWR, bypass), alarms 0x05.
  std::string st = StatusReply(0xC, 0xB, 100, 2000, 300, 400, 2047, 2047, 0x05);  // both sensors at 25 C
  ASSERT_EQ(st.size(), 37u);
  w->ampBypass = 0;
  w->microReady = 0;
  IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get());
  Decode(st);
  EXPECT_EQ(w->ampState1, 0);
  EXPECT_EQ(linearProcessStatus, kCmdSelectAntenna);  // the steering runs all the same
  w->microReady = 1;
  Decode(st);
  EXPECT_EQ(w->ampState0, 0xC);
  EXPECT_EQ(w->ampState1, 0xB);
  EXPECT_EQ(w->ampState2, 0x05);
  EXPECT_EQ(w->adcIn, 100);
  EXPECT_EQ(w->adcFwd, 2000);
  EXPECT_EQ(w->adcRefl, 300);
  EXPECT_FLOAT_EQ(w->current, 400);
  EXPECT_EQ(w->ampBypass, 1);
  EXPECT_EQ(w->attenuator, 3);  // followed from the pads
  EXPECT_EQ(w->AttenuatorSel, 3);
  EXPECT_EQ(ExistError(w.get(), kErrHighSwr), 1);
  EXPECT_EQ(ExistError(w.get(), kErrAmpAlarm), 1);
  EXPECT_STREQ(CopyErrorDescriptor(w.get(), kErrAmpAlarm).line2, "FWD");
  EXPECT_EQ(linearProcessStatus, kCmdFreqPoll);  // empty queue: FM next
  // The alarms clear with the bits.
  Decode(StatusReply(0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(ExistError(w.get(), kErrHighSwr), 0);
  EXPECT_EQ(ExistError(w.get(), kErrAmpAlarm), 0);
  EXPECT_EQ(w->ampBypass, 0);
  // Hex positions holding other characters give 255.
  std::string bad = StatusReply(0, 0, 0, 0, 0, 0, 0, 0, 0);
  bad[2] = 'x';
  Decode(bad);
  EXPECT_EQ(w->ampState0, 255);
  // Too short a status reply is refused rather than read past its end.
  LastCmdSent(w.get(), 'S', 'T', kCmdStatus);
  Decode("ST00;");
  EXPECT_EQ(w->retryCount, 1);
}

TEST_F(AmpReplies, StatusBeforeCpConfirmationAddsNoError) {
  w->errorFlags = 1;
  w->microReady = 1;
  Decode(StatusReply(0, 2, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(ExistError(w.get(), kErrHighSwr), 0);
}

TEST_F(AmpReplies, TuningStatusSteersTheTuner) {
  InitCalibrationDefaults(w.get());  // the built-in factors turn the counts into the SWR below
  w->microReady = 1;
  struct Case {
    int fwd, refl;  // raw counts of the status reply
    float swr;      // as decoded from them
    bool extraPoll; // SWR 10 or lower: one more status poll before the next step
  };
  for (Case c : {Case{1860, 1926, 9.49f, true}, Case{1860, 1948, 10.00f, true}, Case{0, 0, 0.0f, true},
                 Case{2000, 2092, 10.01f, false}, Case{1860, 1986, 11.01f, false}}) {
    const std::string st = StatusReply(0, 0, 0, c.fwd, c.refl, 0, 2047, 2047, 0);
    w->tuneState = 1;
    Decode(st);
    EXPECT_NEAR(w->swr, c.swr, 0.005) << c.refl;
    EXPECT_EQ(linearProcessStatus, kCmdSendTuneValue) << c.refl;  // a step, then its tune value goes out
    EXPECT_EQ(w->tuneState, c.extraPoll ? 3 : 1) << c.refl;
    Decode(st);
    if (c.extraPoll) {
      EXPECT_EQ(linearProcessStatus, kCmdStatus) << c.refl;  // no step on this reply
      EXPECT_EQ(w->tuneState, 1) << c.refl;
      Decode(st);
    }
    EXPECT_EQ(linearProcessStatus, kCmdSendTuneValue) << c.refl;  // the next step
  }
  w->tuneState = 2;  // an alarm was seen: the clear command before the next poll
  Decode(StatusReply(0, 0, 0, 0, 0, 0, 2047, 2047, 0));
  EXPECT_EQ(linearProcessStatus, kCmdClearProtections);
  EXPECT_EQ(w->tuneState, 1);
}

TEST(AmpThresholds, RowsGiveCountsAndAreSentOncePerRow) {
  TestWorks w;
  ThresholdRow rows[3] = {};
  rows[0].start = 1800000;
  rows[0].inLimit = 20;
  rows[0].inFactor = 0.000005f;
  rows[0].fwdLimit = 100;
  rows[0].fwdFactor = 5.15657894e-6f;
  rows[0].reflLimit = 20;
  rows[0].reflFactor = 3.32627542e-6f;
  rows[0].currentLimit = 10;
  rows[1] = rows[0];
  rows[1].start = 3500000;
  rows[1].currentLimit = 20;
  rows[2].start = 54000000;
  w->confTable = rows;
  w->confRows = 3;
  w->tsBandSent = -1;
  w->freqHz = 1850000;
  SearchCambioSoglie_TS(w.get());
  EXPECT_EQ(w->tsValues[0], 2000);
  EXPECT_EQ(w->tsValues[1], 4095);  // sqrt(100 / 5.16e-6) is above the 12-bit range
  EXPECT_EQ(w->tsValues[2], 2452);
  EXPECT_EQ(w->tsValues[3], 2915);
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdThresholds});
  SearchCambioSoglie_TS(w.get());  // same row: nothing
  EXPECT_TRUE(DrainQueue(w.get()).empty());
  w->freqHz = 7074000;
  SearchCambioSoglie_TS(w.get());
  EXPECT_EQ(w->tsValues[3], 4095);
  EXPECT_EQ(w->tsBandSent, 1);
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdThresholds});
  w->freqHz = 60000000;  // beyond the last range: nothing
  SearchCambioSoglie_TS(w.get());
  EXPECT_TRUE(DrainQueue(w.get()).empty());
  // Without a table the defaults go out once.
  w->confRows = 0;
  w->tsBandSent = -1;
  SearchCambioSoglie_TS(w.get());
  SearchCambioSoglie_TS(w.get());
  EXPECT_EQ(w->tsValues[2], 1500);
  EXPECT_EQ(w->tsValues[3], 3700);
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdThresholds});
}

TEST(AmpQueue, StartupListAndProtectionSwitchQueueTheirCodesInOrder) {
  TestWorks w;
  InitMicroCmd(w.get());
  EXPECT_EQ(DrainQueue(w.get()),
            (std::vector<int>{kCmdReadVersion, kCmdReadEeprom0, kCmdReadEeprom1, kCmdReadEeprom2, kCmdReadEeprom3,
                              kCmdProtectionOff, kCmdThresholds, kCmdFanSpeed, kCmdAntennaInput, kCmdSelectAntenna,
                              kCmdCounterSetup, kCmdSendTuneValue, kCmdPowerSupervision, kCmdGenericMode,
                              kCmdReadGeneralSettings, kCmdClearProtections, kCmdReadMicroReset, kCmdSetFrequency,
                              kCmdCounterMultiplier}));
  EXPECT_EQ(w->fanPercent, 100);
  EXPECT_EQ(w->freqHz, 1800000);
  AttivaDisattivaProtezione(w.get(), 1);
  AttivaDisattivaProtezione(w.get(), 0);
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdProtectionOn, kCmdAttenuatorFull, kCmdProtectionOff}));
}

TEST(AmpQueue, ConcurrentAppendsLoseNothing) {
  TestWorks w;
  std::atomic<bool> stop{false};
  std::vector<int> taken;
  std::thread consumer([&] {
    while (!stop || !CmdQueueEmpty(w.get())) {
      int code = TakeQueuedCmd(w.get());
      if (code >= 0) taken.push_back(code);
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) ASSERT_TRUE(IncPNTIn_CMDLinear(t * 1000 + i, w.get()));
    });
  for (auto& p : producers) p.join();
  stop = true;
  consumer.join();
  ASSERT_EQ(taken.size(), 2000u);
  // Each producer's codes arrive complete and in its order.
  for (int t = 0; t < 4; ++t) {
    int expected = t * 1000;
    for (int code : taken) {
      if (code / 1000 == t) {
        EXPECT_EQ(code, expected++);
      }
    }
    EXPECT_EQ(expected, t * 1000 + 500);
  }
}

TEST(AmpQueue, FullRingStillTakesTheProtectionCommands) {
  TestWorks w;
  // The thermal protection is queued by the link thread, which never waits.
  std::thread link([&] {
    MarkLinkThread();
    for (int i = 0; i < 26; ++i) ASSERT_TRUE(IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get()));
    EXPECT_FALSE(IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get()));
    AttivaDisattivaProtezione(w.get(), 1);
    EXPECT_TRUE(IncPNTIn_CMDLinear(kCmdAmpBypass, w.get()));
  });
  link.join();
  std::vector<int> codes = DrainQueue(w.get());
  ASSERT_EQ(codes.size(), 29u);
  EXPECT_EQ(std::vector<int>(codes.end() - 3, codes.end()),
            (std::vector<int>{kCmdProtectionOn, kCmdAttenuatorFull, kCmdAmpBypass}));
}

TEST(AmpQueue, FullRingRefusesWithALogLine) {
  TestWorks w;
  for (int i = 0; i < 26; ++i) ASSERT_TRUE(IncPNTIn_CMDLinear(kCmdStatus, w.get()));
  LogOpen(true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(IncPNTIn_CMDLinear(kCmdClearProtections, w.get()));
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_NE(log.find("Linear: command queue full, command 13 dropped"), std::string::npos);
  EXPECT_EQ(DrainQueue(w.get()).size(), 26u);
  // A free slot appearing while the caller waits is taken.
  for (int i = 0; i < 26; ++i) IncPNTIn_CMDLinear(kCmdStatus, w.get());
  std::thread drain([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TakeQueuedCmd(w.get());
  });
  EXPECT_TRUE(IncPNTIn_CMDLinear(kCmdClearProtections, w.get()));
  drain.join();
}

TEST(AmpQueue, BurstEndsWithTheNextArgumentAndStartsTheErrorResend) {
  TestWorks w;
  w->cmdQueueActive = 1;
  w->sendAllForError = 1;
  IncPNTIn_CMDLinear(kCmdClearProtections, w.get());
  NextCmdPriority(w.get(), kCmdStatus);
  EXPECT_EQ(linearProcessStatus, kCmdClearProtections);
  NextCmdPriority(w.get(), kCmdStatus);
  EXPECT_EQ(linearProcessStatus, kCmdStatus);
  EXPECT_EQ(w->cmdQueueActive, 0);
  EXPECT_EQ(w->sendAllForError, 2);
}
