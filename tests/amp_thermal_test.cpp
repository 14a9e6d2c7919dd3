// Thermal and fan management: fan curves and their files, the fan decision with its hysteresis, the temperature alarm's zones and the temperature log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include "std_regex.h"
#include <string>
#include <thread>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/amp_decoder.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/link_commands.h"
#include "amplifier/thermal.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include <sys/stat.h>
#include <unistd.h>
#include "test_support.h"

namespace {

std::vector<int> List(Works* w) {
  int32_t codes[kErrorCodes];
  int n = CopyErrorList(w, codes);
  return std::vector<int>(codes, codes + n);
}

class AmpThermalFan : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFanCurveDefaults(w.get());
    w->startupDone = 1;
    w->Isteresi2 = 1;
    w->CPUTempVentola = 75;
    w->CPUPercVentola = 70;
  }
  // One fan decision at heat-sink temperature t (board cooler); returns the FN texts it queued,
  // each sent at once as the link thread would.
  std::vector<std::string> At(float t, float cpu = 40) {
    w->temp1 = t - 10;
    w->temp2 = t;
    w->cpuTemp = cpu;
    testing::internal::CaptureStderr();
    searchPercentVentola(w.get());
    testing::internal::GetCapturedStderr();
    std::vector<std::string> sent;
    for (int code : DrainQueue(w.get())) {
      char text[32];
      BuildLinearCommand(w.get(), code, text, sizeof text);
      AfterLinearCommandSent(w.get(), code, text);
      sent.push_back(text);
    }
    return sent;
  }
  TempBoardRoot root;
  TestWorks w;
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(AmpThermalFan, DefaultCurveRowsCoverTheirRangeAndBelowTheTable) {
  struct Case {
    float t;
    int percent;
  };
  for (const Case& c : {Case{49.9f, 70}, Case{50, 80}, Case{54.99f, 80}, Case{55, 100}, Case{60, 100}, Case{30, 70},
                        Case{45, 70}}) {
    w->fanPercentLast = -1;  // as at start: any speed is new
    char expected[16];
    snprintf(expected, sizeof expected, "FN1%03d;", c.percent);
    EXPECT_EQ(At(c.t), Texts{expected}) << c.t;
    EXPECT_EQ(w->fanPercent, c.percent) << c.t;
    EXPECT_EQ(w->fanPercentSent, c.percent) << c.t;
  }
}

TEST_F(AmpThermalFan, SpeedGoesUpAtOnceAndDownOnlyWithTheHysteresis) {
  struct Step {
    float t;
    Texts sent;
  };
  const Step steps[] = {
      {46, {"FN1070;"}}, {47, {}},          {50, {"FN1080;"}},  {55.2f, {"FN1100;"}},
      {54.5f, {}},       // the 100 % row starts at 55: down only below 54
      {53.9f, {"FN1080;"}}, {49.2f, {}},    // the 80 % row starts at 50: down only below 49
      {48.9f, {"FN1070;"}}, {51, {"FN1080;"}},  // up again at once
  };
  for (const Step& s : steps) EXPECT_EQ(At(s.t), s.sent) << s.t;

  // A command that has not gone out yet holds every decision; a new fan mode forces one.
  w->temp2 = 60;
  searchPercentVentola(w.get());
  ASSERT_EQ(w->fanCmdPending, 1);
  DrainQueue(w.get());
  EXPECT_EQ(At(30), Texts{});
  w->fanCmdPending = 0;
  w->fanPercentLast = 70;
  w->FANmode = 2;
  w->FanModeChanged = 1;
  EXPECT_EQ(At(46), Texts{"FN2070;"});  // same speed, new mode: sent on the second output
  EXPECT_EQ(w->FanModeChanged, 0);
  // Nothing before the end of start-up.
  w->startupDone = 0;
  w->fanPercentLast = -1;
  EXPECT_EQ(At(60), Texts{});
}

TEST_F(AmpThermalFan, ProcessorFanRunsOnlyWhileTheHeatSinkFanIsOff) {
  root.WriteFile("/opt/set/ventola.txt", "0 0\n50 60\n");
  testing::internal::CaptureStderr();
  ReadVentolaFile(w.get(), 0);
  testing::internal::GetCapturedStderr();
  struct Step {
    float cpu;
    Texts sent;
  };
  EXPECT_EQ(At(30, 40), Texts{"FN1000;"});
  for (const Step& s : {Step{76, {"FN1070;"}}, Step{74.5f, {}}, Step{74.1f, {}}, Step{73.9f, {"FN1000;"}},
                        Step{74.9f, {}}, Step{75, {"FN1070;"}}}) {
    EXPECT_EQ(At(30, s.cpu), s.sent) << s.cpu;
  }
  EXPECT_EQ(w->cpuFanLast, 70);
  // The heat-sink fan starts: the processor rule stops, and with the heat-sink fan off again it
  // starts from scratch.
  EXPECT_EQ(At(52, 80), Texts{"FN1060;"});
  EXPECT_EQ(At(49.5f, 80), Texts{});  // hysteresis: the 60 % row starts at 50
  EXPECT_EQ(At(48.5f, 80), (Texts{"FN1000;", "FN1070;"}));
  // The graphics temperature counts as well.
  w->cpuTemp2 = 90;
  EXPECT_EQ(At(30, 20), Texts{});
}

TEST_F(AmpThermalFan, CurveFiles) {
  struct Case {
    const char* file;  // nullptr: no file
    std::vector<FanCurveRow> rows;
  };
  const std::vector<FanCurveRow> builtIn = {{45, 70}, {50, 80}, {55, 100}};
  for (const Case& c :
       {Case{nullptr, builtIn},
        Case{"", builtIn},
        Case{"; only a comment\n", builtIn},
        Case{"; speed by temperature\r\n30 20\r\n40.5 55.9\r\n\r\n60 100\r\n", {{30, 20}, {40.5f, 55}, {60, 100}}},
        Case{"30 20\nabc\n40\n35 150\n20 10\n50 -5\n", {{30, 20}, {35, 100}, {50, 0}}},  // malformed lines skipped
        Case{"45 70\n45 80\n", {{45, 70}}}}) {
    if (c.file == nullptr) {
      unlink(root.Real("/opt/set/ventola.txt").c_str());
    } else {
      root.WriteFile("/opt/set/ventola.txt", c.file);
    }
    testing::internal::CaptureStderr();
    ReadVentolaFile(w.get(), 0);
    std::string log = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.file != nullptr ? c.file : "(missing)");
    ASSERT_EQ(w->fanCurveRows[0], static_cast<int>(c.rows.size()));
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_FLOAT_EQ(w->fanCurve[0][i].temperature, c.rows[i].temperature) << i;
      EXPECT_EQ(w->fanCurve[0][i].percent, c.rows[i].percent) << i;
    }
    if (c.file == nullptr) {
      EXPECT_NE(log.find("Ventola File 0 not FOUND!!\n"), std::string::npos) << log;
      EXPECT_NE(log.find("->FAN :45.00: 70 \n"), std::string::npos) << log;
    }
  }
  // A percent beyond a fan's 0..100 % is limited, with a log line.
  root.WriteFile("/opt/set/ventola.txt", ";c\n30 20\n35 150\n50 -5\n");
  LogOpen(true);
  testing::internal::CaptureStderr();
  ReadVentolaFile(w.get(), 0);
  std::string limits = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_NE(limits.find("/opt/set/ventola.txt line 3: fan percent 150 out of range 0..100, 100 used"),
            std::string::npos)
      << limits;
  EXPECT_NE(limits.find("/opt/set/ventola.txt line 4: fan percent -5 out of range 0..100, 0 used"), std::string::npos)
      << limits;
  EXPECT_EQ(limits.find("line 2:"), std::string::npos) << limits;

  // Missing SSB and DIG curves take the mode-0 curve; a present one is its own.
  root.WriteFile("/opt/set/ventola.txt", "30 40\n50 90\n");
  root.WriteFile("/opt/set/ventolaDIG.txt", "20 60\n");
  testing::internal::CaptureStderr();
  for (int mode = 0; mode < 3; ++mode) ReadVentolaFile(w.get(), mode);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("N 1 row - Ventola File 2 \n"), std::string::npos) << log;
  EXPECT_NE(log.find("->t:20.00: 60 \n"), std::string::npos) << log;
  ASSERT_EQ(w->fanCurveRows[1], 2);
  EXPECT_EQ(w->fanCurve[1][1].percent, 90);
  ASSERT_EQ(w->fanCurveRows[2], 1);
  EXPECT_EQ(w->fanCurve[2][0].percent, 60);
  // A one-row curve gives its speed everywhere; an unknown mode uses the mode-0 curve.
  w->FANmode = 2;
  w->fanPercentLast = -1;
  EXPECT_EQ(At(5), Texts{"FN2060;"});
  w->FANmode = 7;
  w->fanPercentLast = -1;
  EXPECT_EQ(At(55), Texts{"FN2090;"});
  EXPECT_FLOAT_EQ(SearchTemperatureFromVentola(90, w->fanCurve[0], w->fanCurveRows[0]), 50);
  EXPECT_FLOAT_EQ(SearchTemperatureFromVentola(33, w->fanCurve[0], w->fanCurveRows[0]), 0);
}

class AmpThermalAlarm : public ::testing::Test {
 protected:
  void SetUp() override {
    InitErrorTable(w.get());
    w->errorFlags = 0;
    w->Isteresi1 = 3;
  }
  void Board(float t) {
    testing::internal::CaptureStderr();
    GestTemperatureFunction(w.get(), kErrBoardTempLimit, kErrBoardTempAlarm, kErrBoardTempWarning, t, 70);
    log = testing::internal::GetCapturedStderr();
  }
  TempBoardRoot root;
  TestWorks w;
  std::string log;
};

TEST_F(AmpThermalAlarm, ThreeZonesWithProtectionAndLatchedEnd) {
  struct Step {
    float t;
    std::vector<int> list;
    std::vector<int> queued;  // command codes
    const char* line;         // expected log text, "" for none
  };
  const Step steps[] = {
      {60, {}, {}, ""},
      {68, {kErrBoardTempWarning}, {}, "!!!! WARNING: Quasi in Temperatura!! (23)\n"},
      {69, {kErrBoardTempWarning}, {}, ""},
      {71, {kErrBoardTempLimit}, {kCmdProtectionOn, kCmdAttenuatorFull, kCmdAmpOperate},
       "!!!!  TEMP ALLARM: 71.00 (2)\n"},
      {75, {kErrBoardTempLimit}, {}, ""},
      {68.5f, {kErrBoardTempLimit}, {}, ""},  // between limit - hysteresis and limit: nothing changes
      {67, {kErrBoardTempLimit}, {}, ""},     // 67 is not below 67
      {66.9f, {kErrBoardTempAlarm}, {kCmdAmpBypass}, "!!!! END TEMPERATURE ERROR (2)\n"},  // the end code latches
      {50, {kErrBoardTempAlarm}, {}, ""},
  };
  for (const Step& s : steps) {
    Board(s.t);
    EXPECT_EQ(List(w.get()), s.list) << s.t;
    EXPECT_EQ(DrainQueue(w.get()), s.queued) << s.t;
    if (s.line[0] != '\0') {
      EXPECT_NE(log.find(s.line), std::string::npos) << s.t << ": " << log;
    }
  }
  EXPECT_EQ(w->protFlags & 1, 1);  // kErrBoardTempAlarm latches the protection until the recovery
  // A warning that cools off goes without a trace.
  DeleteErrore(w.get(), kErrBoardTempAlarm);
  Board(68);
  EXPECT_EQ(List(w.get()), std::vector<int>{kErrBoardTempWarning});
  Board(66);
  EXPECT_EQ(List(w.get()), std::vector<int>{});
  EXPECT_NE(log.find("!!!! WARNING: Warning Temperatura Rientrato!! (23)\n"), std::string::npos);
  // An alarm straight from cold removes a pending end code, and the heat sink has its own codes.
  AddErrore(w.get(), kErrBoardTempAlarm);
  Board(72);
  EXPECT_EQ(List(w.get()), std::vector<int>{kErrBoardTempLimit});
  DrainQueue(w.get());
  testing::internal::CaptureStderr();
  GestTemperatureFunction(w.get(), kErrHeatsinkTempLimit, kErrHeatsinkTempAlarm, kErrHeatsinkTempWarning, 78, 80);
  GestTemperatureFunction(w.get(), kErrHeatsinkTempLimit, kErrHeatsinkTempAlarm, kErrHeatsinkTempWarning, 81, 80);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(List(w.get()), (std::vector<int>{kErrBoardTempLimit, kErrHeatsinkTempLimit}));
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdProtectionOn, kCmdAttenuatorFull, kCmdAmpOperate}));
}

TEST_F(AmpThermalAlarm, NothingBeforeTheAmplifierConfirmedItsProtectionsClear) {
  w->errorFlags = 1;
  Board(90);
  EXPECT_EQ(List(w.get()), std::vector<int>{});
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{});
}

TEST_F(AmpThermalAlarm, AlarmWritesAProtectionLineThatStaysInTheLog) {
  w->EnableLOGTemp = 1;
  w->tempLogStarted = 1;
  LogTempFunction(w.get(), -1);
  Board(71);
  std::vector<std::string> lines = SplitLines(root.ReadFile(kTempLogPath));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" -> protezione attiva"), std::string::npos) << lines[1];
  EXPECT_EQ(w->tempLogStarted, 1);
}

TEST(AmpThermalLog, LinesAppendWithTheirFieldsAndTheHeaderOnce) {
  TempBoardRoot root;
  TestWorks w;
  w->temp1 = 45.25f;
  w->temp2 = 5.3f;
  w->pwrFwd = 59.94f;
  w->swr = 1.234f;
  w->TinyVamp = 255;
  w->ee2Byte1 = 0x30;
  w->current = 2915;  // 10 A
  w->ampState1 = 1;
  LogTempFunction(w.get(), 0);  // no file yet: the header comes first
  w->ampState1 = 8;
  LogTempFunction(w.get(), 1);
  std::vector<std::string> lines = SplitLines(root.ReadFile(kTempLogPath));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], ";TX,Temp1,Temp2,FDD,SWR");
  const std::string date = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(date + R"( , 1,45\.2,05\.3,59\.9W,1\.23,21\.6V,10\.0A)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(date + " , 0,.* -> protezione attiva"))) << lines[2];
  // Mode -1 starts afresh.
  LogTempFunction(w.get(), -1);
  EXPECT_EQ(root.ReadFile(kTempLogPath), ";TX,Temp1,Temp2,FDD,SWR\n");
}

// The log grows by appending to the file: the file stays the same and its earlier bytes stay
// untouched (rewriting up to 256 KiB every 5 s would wear out the board's card).
TEST(AmpThermalLog, LinesAreAppendedToTheFileNotRewritten) {
  TempBoardRoot root;
  TestWorks w;
  LogTempFunction(w.get(), 0);
  struct stat before {};
  ASSERT_EQ(stat(root.Real(kTempLogPath).c_str(), &before), 0);
  std::string first = root.ReadFile(kTempLogPath);
  for (int i = 0; i < 3; ++i) LogTempFunction(w.get(), 0);
  struct stat after {};
  ASSERT_EQ(stat(root.Real(kTempLogPath).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the log was replaced by a new file";
  std::string text = root.ReadFile(kTempLogPath);
  EXPECT_EQ(text.compare(0, first.size(), first), 0);
  EXPECT_EQ(SplitLines(text).size(), 5u);
}

// A power cut during an append can leave a last line without its line feed, or zero bytes the
// file system had reserved: that torn line is dropped before the next line is added.
TEST(AmpThermalLog, LineTornByAPowerCutIsDropped) {
  TempBoardRoot root;
  TestWorks w;
  w->temp1 = 33;
  const std::string kept = ";TX,Temp1,Temp2,FDD,SWR\n2026-01-01 10:00:00 , 0,31.0,30.0,00.0W,0.00,00.0V,00.0A\n";
  for (const std::string& torn : {std::string("2026-01-01 10:00:05 , 0,31"), std::string(40, '\0'),
                                  std::string("x\0\0\0", 4)}) {
    root.WriteFile(kTempLogPath, kept + torn);
    LogTempFunction(w.get(), 0);
    std::string text = root.ReadFile(kTempLogPath);
    ASSERT_EQ(text.compare(0, kept.size(), kept), 0) << text;
    std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_NE(lines[2].find(" , 0,33.0,"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find('\0'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
  }
  // A log torn inside its first line starts afresh with the header.
  root.WriteFile(kTempLogPath, ";TX,Te");
  LogTempFunction(w.get(), 0);
  std::vector<std::string> lines = SplitLines(root.ReadFile(kTempLogPath));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ";TX,Temp1,Temp2,FDD,SWR");
}

TEST(AmpThermalLog, AppendsFromSeveralThreadsAreNotLost) {
  TempBoardRoot root;
  TestWorks w;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) LogTempFunction(w.get(), 0);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(SplitLines(root.ReadFile(kTempLogPath)).size(), 41u);
}

TEST(AmpThermalLog, LogStaysBelowItsLimitAndFailedRemountLosesOnlyTheLine) {
  TempBoardRoot root;
  TestWorks w;
  std::string big = ";TX,Temp1,Temp2,FDD,SWR\n";
  for (int i = 0; big.size() < kTempLogMaxBytes + 40000; ++i) big += "old line " + std::to_string(i) + "\n";
  root.WriteFile(kTempLogPath, big + "torn li");  // and a line torn by a power cut
  w->temp1 = 33;
  LogTempFunction(w.get(), 0);
  std::string text = root.ReadFile(kTempLogPath);
  EXPECT_LE(text.size(), kTempLogMaxBytes);
  EXPECT_EQ(text.find("torn"), std::string::npos);
  std::vector<std::string> lines = SplitLines(text);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], ";TX,Temp1,Temp2,FDD,SWR");
  EXPECT_EQ(lines[1].rfind("old line ", 0), 0u) << lines[1];  // whole lines only
  EXPECT_NE(lines.back().find(" , 0,33.0,"), std::string::npos) << lines.back();
  EXPECT_EQ(lines[lines.size() - 2], "old line " + std::to_string(SplitLines(big).size() - 2));

  SetBoardCommandText(BoardCommand::RemountSettingsRw, "false");
  LogTempFunction(w.get(), 0);
  UseBoardCommands();
  EXPECT_EQ(root.ReadFile(kTempLogPath), text);
}

TEST(AmpThermalLog, FirstTransmissionRestartsTheLogOnce) {
  TempBoardRoot root;
  TestWorks w;
  InitErrorTable(w.get());
  w->microReady = 1;
  w->EnableLOGTemp = 1;
  root.WriteFile(kTempLogPath, ";TX,Temp1,Temp2,FDD,SWR\nfrom an earlier run\n");
  auto decode = [&](const char* text) {
    testing::internal::CaptureStderr();
    LastCmdSent(w.get(), 'S', 'T', kCmdStatus);  // the status reply answers a status poll
    DecodeCatCmd(w.get(), text, static_cast<int>(strlen(text)));
    return testing::internal::GetCapturedStderr();
  };
  decode("ST0800000000000000002047204700000000;");  // not transmitting
  EXPECT_EQ(SplitLines(root.ReadFile(kTempLogPath)).size(), 2u);
  std::string log = decode("ST0100000000000000002047204700000000;");
  EXPECT_NE(log.find("REMOVE file LOG \n"), std::string::npos);
  std::vector<std::string> lines = SplitLines(root.ReadFile(kTempLogPath));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ";TX,Temp1,Temp2,FDD,SWR");
  EXPECT_NE(lines[1].find(" , 1,"), std::string::npos);
  EXPECT_EQ(w->tempLogStarted, 1);
  decode("ST0100000000000000002047204700000000;");
  EXPECT_EQ(SplitLines(root.ReadFile(kTempLogPath)).size(), 2u);
  DrainQueue(w.get());
}
