// Damaged settings and table files: refused values and rows with their reports, saves that keep the lines they cannot read, and the controller's own files loading back as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amplifier/calibration.h"
#include "amplifier/thermal.h"
#include "record/setup.h"
#include "platform/log.h"
#include "sim/board_root_setup.h"
#include "test_support.h"
#include "tuner/bank_table.h"
#include "tuner/filter_table.h"
#include "tuner/plot_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

// Standard error while fn runs; with the system log mirrored there when mirror is set.
template <typename F>
std::string ErrorsOf(F fn, bool mirror = false) {
  LogOpen(mirror);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  fn();
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  LogOpen(false);
  return err;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string SetupValue(Works* w, const std::string& key) {
  char text[kSetupFileMax];
  size_t len = FormatSetup(w, text, sizeof text);
  for (const std::string& line : SplitLines(std::string(text, len)))
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  return "<missing>";
}

// Eleven lines of settings before the line a case is about, so that it is line 12.
const char kElevenLines[] =
    "Passphrase: Abc1234\nEnableKeyb: 1\nEnableSpi: 0\nEnableTouch: 0\nDelayedTouch: 0\nEnableGPIO: 1\n"
    "EnableRead: 0\nEnableWrite: 0\nEnableCAT: 0\nEnableLinear: 1\nEnableTime: 1\n";

}  // namespace

// A setting whose text is not wholly a number keeps the value it had (the start value, or the one
// of an earlier line), and standard error and the log say so with the file, the line and the key.
TEST(DamagedSetup, ValueWithTrailingTextIsRefusedAndReported) {
  struct Case {
    const char* key;
    const char* earlier;  // an earlier line for the key, or ""
    const char* value;
    const char* kept;     // the value written back
    const char* report;   // the part of the report after the key, or "" when nothing is refused
  };
  const Case cases[] = {
      {"TcpPort", "", "66x6", "6666", "'66x6' is not a number, 6666 kept"},
      {"TcpPort", "", " 7000 ", "7000", ""},  // blanks around a number are no damage
      {"FreqPeriodTime", "FreqPeriodTime: 20", "3O", "20", "'3O' is not a number, 20 kept"},
      {"MaxTempAllowed", "", "8O", "75", "'8O' is not a number, 75 kept"},
      {"Divide", "", "8 blocks", "4", "'8 blocks' is not a number, 4 kept"},
      {"AudioCompress", "", "16000bps", "30000", "'16000bps' is not a number, 30000 kept"},
      {"NumAntenna", "", "2x", "1", "'2x' is not a number, 1 kept"},
      {"EnableGPIO", "", "0x", "1", "'0x' is not a number, 1 kept"},
      {"EnableDebug", "", "1!", "0", "'1!' is not a number, 0 kept"},
      {"ChunkTime", "", "20ms", "10.000000", "'20ms' is not a number, 10.000000 kept"},
      {"WTminVal", "", "-120.5dB", "-140.000000", "'-120.5dB' is not a number, -140.000000 kept"},
      {"TcpPort", "", "70000", "6666", "'70000' is out of its range, 6666 kept"},
  };
  for (const Case& c : cases) {
    TempBoardRoot root;
    // An earlier line for the key takes the place of the eleventh, so that the case's line stays
    // line 12.
    std::vector<std::string> lines = SplitLines(kElevenLines);
    if (c.earlier[0] != '\0') lines.back() = c.earlier;
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    root.WriteFile(kSetupPath, text + c.key + ": " + c.value + "\n");
    TestWorks w;
    std::string err = ErrorsOf([&] { ASSERT_TRUE(LoadSetupFile(w.get(), false)); });
    EXPECT_EQ(SetupValue(w.get(), c.key), c.kept) << c.key << " " << c.value;
    std::string report = std::string("/opt/set/setup.txt line 12: ") + c.key + " " + c.report + "\n";
    if (c.report[0] == '\0') {
      EXPECT_EQ(err.find("/opt/set/setup.txt line"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(report), std::string::npos) << report << "\n" << err;
    }
  }
}

// The report is on standard error once and in the system log, whether or not the log is mirrored
// to standard error (the simulated board mirrors it, the board's controller does not).
TEST(DamagedSetup, ReportReachesTheLogAndStandardErrorOnce) {
  TempBoardRoot root;
  root.WriteFile(kSetupPath, std::string(kElevenLines) + "TcpPort: 66x6\n");
  const std::string report = "/opt/set/setup.txt line 12: TcpPort '66x6' is not a number, 6666 kept";
  for (bool mirror : {false, true}) {
    TestWorks w;
    std::string err = ErrorsOf([&] { LoadSetupFile(w.get(), false); }, mirror);
    EXPECT_EQ(w->TcpPort.load(), 6666);
    EXPECT_EQ(Count(err, report), 1u) << err;
    if (mirror) {
      EXPECT_NE(err.find("[error] " + report + "\n"), std::string::npos) << err;
    }
  }
}

// A filter row that is not three numbers is left out: its filter stays disabled, the rows after it
// keep their filters, and the report names the file, the line and the field. The frequency of the
// damaged filter gets no filter, as before, but no longer without a word.
TEST(DamagedFilterTable, RowIsLeftOutItsFilterDisabledAndReported) {
  struct Case {
    const char* row;
    const char* report;
  };
  const Case cases[] = {
      {"3500000 4OOOOOO 1", "Fstop '4OOOOOO' is not a number"},
      {"35OOOOO 4000000 1", "Fstart '35OOOOO' is not a number"},
      {"3500000 4000000 l", "enabled 'l' is not a number"},
      {"3500000 4000000", "enabled missing"},
      {"3500000 4000000 1 1", "'1' follows the last field"},
  };
  for (const Case& c : cases) {
    TempBoardRoot root;
    root.WriteFile("/opt/set/filter.txt",
                   std::string("; band filters\n1800000 2000000 1\n") + c.row + "\n5330500 7300000 1\n");
    TestWorks w;
    std::string err = ErrorsOf([&] { ASSERT_TRUE(LoadTabFiltri(w.get())); });
    EXPECT_NE(err.find(std::string("/opt/set/filter.txt line 3: ") + c.report + ", row left out, filter 2 disabled\n"),
              std::string::npos)
        << c.row << "\n" << err;
    EXPECT_EQ(w->FilterTable[1].enabled.load(), 0) << c.row;
    EXPECT_EQ(w->FilterTable[2].Fstart.load(), 5330500) << c.row;
    EXPECT_EQ(w->FilterTable[2].enabled.load(), 1) << c.row;
    w->freqHz = 3600000;
    ErrorsOf([&] { SetFilterFromfreq(w.get()); });
    EXPECT_EQ(w->FilterMask.load(), 0) << c.row;
    DrainQueue(w.get());
  }
}

// A save after an edit of another filter keeps the damaged row as it was (so it is refused and
// reported again, never turned into a filter) and every comment; an edit of the damaged row's own
// filter replaces it.
TEST(DamagedFilterTable, SaveKeepsTheDamagedRowAndTheCommentsUntilItsFilterIsEdited) {
  TempBoardRoot root;
  root.WriteFile("/opt/set/filter.txt",
                 "; band filters\n1800000 2000000 1\n3500000 4OOOOOO 1\n; 40 m\n5330500 7300000 1\n");
  TestWorks w;
  ErrorsOf([&] { LoadTabFiltri(w.get()); });
  w->FilterTable[0].Fstop = 2100000;
  ErrorsOf([&] { ASSERT_TRUE(SaveTabFiltri(w.get())); });
  std::vector<std::string> lines = SplitLines(root.ReadFile("/opt/set/filter.txt"));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0].rfind(";Fstart(hz)", 0), 0u);
  EXPECT_EQ(lines[1], "; band filters");
  EXPECT_EQ(lines[2], "1800000\t\t2100000\t\t1 ");
  EXPECT_EQ(lines[3], "3500000 4OOOOOO 1");
  EXPECT_EQ(lines[4], "; 40 m");
  EXPECT_EQ(lines[5], "5330500\t\t7300000\t\t1 ");

  TestWorks again;
  std::string err = ErrorsOf([&] { LoadTabFiltri(again.get()); });
  EXPECT_NE(err.find("/opt/set/filter.txt line 4: Fstop '4OOOOOO'"), std::string::npos) << err;
  EXPECT_EQ(again->FilterTable[1].enabled.load(), 0);
  EXPECT_EQ(again->FilterTable[0].Fstop.load(), 2100000);

  // The filter editor's new values for the entry take the damaged row's place.
  again->FilterTable[1].Fstart = 3500000;
  again->FilterTable[1].Fstop = 4000000;
  again->FilterTable[1].enabled = 1;
  ErrorsOf([&] { ASSERT_TRUE(SaveTabFiltri(again.get())); });
  lines = SplitLines(root.ReadFile("/opt/set/filter.txt"));
  EXPECT_EQ(lines[3], "3500000\t\t4000000\t\t1 ");
  EXPECT_EQ(Count(root.ReadFile("/opt/set/filter.txt"), "4OOOOOO"), 0u);
}

// A tune memory row that is not six numbers is left out: its slot stays empty, the report names
// the file, the line and the field.
TEST(DamagedTuneMemory, RowIsLeftOutAndReported) {
  struct Case {
    const char* row;
    const char* report;
  };
  const Case cases[] = {
      {"3200 14150000 1 2 x 15", "L 'x' is not a number"},
      {"3200 14150000 1 2 7 15x", "C '15x' is not a number"},
      {"3200 1415OOOO 1 2 7 15", "frequency '1415OOOO' is not a number"},
      {"32O0 14150000 1 2 7 15", "slot '32O0' is not a number"},
      {"3200 14150000 1 2 7", "C missing"},
      {"3200 14150000 1 2 7 15 16", "'16' follows the last field"},
  };
  for (const Case& c : cases) {
    TempBoardRoot root;
    root.WriteFile("/opt/set/atu_ant1.txt", std::string(";my tunes\n3110 14000000 1 1 10 20\n") + c.row + "\n");
    TestWorks w;
    std::string err = ErrorsOf([&] { ASSERT_TRUE(LoadTabAtu(w.get(), 0, 0)); });
    EXPECT_NE(err.find(std::string("/opt/set/atu_ant1.txt line 3: ") + c.report + ", row left out\n"), std::string::npos)
        << c.row << "\n" << err;
    EXPECT_EQ(LoadTuneValFromTabRam(w.get(), 3200, 0).valid, 0) << c.row;
    EXPECT_EQ(LoadTuneValFromTabRam(w.get(), 3110, 0).L, 10) << c.row;
  }
}

// Storing a tune rewrites the file: the comment and the damaged row stay as they were, after the
// row they followed, and the damaged row is never written back as a valid tune.
TEST(DamagedTuneMemory, SaveKeepsTheCommentAndTheDamagedRowAsTheyWere) {
  TempBoardRoot root;
  root.WriteFile("/opt/set/atu_ant1.txt",
                 ";my tunes\n3110 14000000 1 1 10 20\n3200 14150000 1 2 x 15\n3300 15900000 1 1 30 40\n");
  TestWorks w;
  ErrorsOf([&] { LoadTabAtu(w.get(), 0, 0); });
  w->freqHz = 14100000;  // slot 3120
  w->TuneVal = ControllerTuneWord(2, 33, 44);
  ErrorsOf([&] { ASSERT_TRUE(InsertTuneToMem(w.get(), 0, 0)); });
  EXPECT_EQ(root.ReadFile("/opt/set/atu_ant1.txt"),
            ";my tunes\n"
            "3110 14000000 1 1 10 20\n"
            "3200 14150000 1 2 x 15\n"
            "3120 14100000 1 2 33 44\n"
            "3300 15900000 1 1 30 40\n");

  TestWorks again;
  std::string err = ErrorsOf([&] { LoadTabAtu(again.get(), 0, 0); });
  EXPECT_NE(err.find("/opt/set/atu_ant1.txt line 3: L 'x' is not a number, row left out"), std::string::npos) << err;
  EXPECT_EQ(LoadTuneValFromTabRam(again.get(), 3200, 0).valid, 0);
  EXPECT_EQ(LoadTuneValFromTabRam(again.get(), 3120, 0).C, 44);
}

// The lines the tune memory never reads (slots outside the table, the lines after the 5000th data
// line) are kept too; a save of what was read gives the same file.
TEST(DamagedTuneMemory, LinesOutsideTheTableAreKept) {
  TempBoardRoot root;
  std::string text = "5000 0 1 1 7 7\n";
  for (int i = 0; i < kTabAtuSlots - 1; ++i) text += "; filler\n-1 0 1 1 1 1\n";
  text += "42 84000 1 1 1 1\n";  // beyond the 5000 data lines
  root.WriteFile("/opt/set/atu_ant2_b4.txt", text);
  TestWorks w;
  ErrorsOf([&] { LoadTabAtu(w.get(), 4, 1); });
  EXPECT_EQ(LoadTuneValFromTabRam(w.get(), 42, 1).valid, 0);
  ErrorsOf([&] { ASSERT_TRUE(SaveTabAtu(w.get(), 4, 1)); });
  EXPECT_EQ(root.ReadFile("/opt/set/atu_ant2_b4.txt"), text);
}

// An antenna table row that is not a label and seven numbers is left out and reported; the bank's
// next save (any change of antenna, attenuator, tuner bypass) keeps it and the comments.
TEST(DamagedAntennaTable, RowIsLeftOutReportedAndKeptBySaves) {
  TempBoardRoot root;
  root.WriteFile("/opt/set/antenna_b2.txt",
                 "!Gen\n; station A\n160m 1800000 2000000 1 2 0 1 2.5\n80m 3500000 4OOOOOO 1 1 0 0 0.0\n"
                 "40m 7000000 7200000 1 3 0 3 0.5\n");
  TestWorks w;
  std::string err = ErrorsOf([&] { EXPECT_EQ(LoadTabConfig(w.get(), 2), 0); });
  EXPECT_NE(err.find("/opt/set/antenna_b2.txt line 4: high '4OOOOOO' is not a number, row left out\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(w->NumBands.load(), 2);
  EXPECT_STREQ(w->BandTable[1].label, "40m");
  w->ModeWorkIdx = 0;
  w->freqHz = 7100000;
  w->attenuator = 1;
  w->AttenuatorSel = 1;
  ErrorsOf([&] { ASSERT_TRUE(SaveToBank(w.get(), 2, 0)); });
  EXPECT_EQ(root.ReadFile("/opt/set/antenna_b2.txt"),
            "!Gen\n; station A\n160m 1800000 2000000 1 2 0 1 2.5\n80m 3500000 4OOOOOO 1 1 0 0 0.0\n"
            "40m 7000000 7200000 1 1 0 1 0.5\n");
}

// A plot row that is not four numbers is left out: its entry keeps its values, and a save keeps
// the row as it was until the entry is changed.
TEST(DamagedPlotTable, RowIsLeftOutItsEntryKeptAndTheRowKeptBySaves) {
  TempBoardRoot root;
  std::string text = ";spectrum\n";
  for (int i = 0; i < kPlotEntries; ++i) text += i == 2 ? "-20 6 7 x\n" : "-10 5 10 1.5\n";
  root.WriteFile("/opt/set/plotter.txt", text);
  TestWorks w;
  InitPlotterTab(w.get(), 1, 2, 3, 4.0);
  std::string err = ErrorsOf([&] { ASSERT_TRUE(LoadPlotterFile(w.get())); });
  EXPECT_NE(err.find("/opt/set/plotter.txt line 4: OffsetPlot 'x' is not a number, row left out"), std::string::npos)
      << err;
  EXPECT_EQ(w->PlotterTable[2].RefLevelPlot.load(), 1);
  EXPECT_DOUBLE_EQ(w->PlotterTable[2].OffsetPlot.load(), 4.0);
  EXPECT_EQ(w->PlotterTable[3].RefLevelPlot.load(), -10);

  w->PlotterTable[0].RefLevelPlot = -30;  // an edit of another entry
  ErrorsOf([&] { ASSERT_TRUE(SavePlotterFile(w.get())); });
  std::vector<std::string> lines = SplitLines(root.ReadFile("/opt/set/plotter.txt"));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], ";spectrum");
  EXPECT_EQ(lines[1], "-30 5 10 1.5");
  EXPECT_EQ(lines[3], "-20 6 7 x");

  InitPlotterTab(w.get(), -5, 4, 8, 2.0);  // the edit of every entry
  ErrorsOf([&] { ASSERT_TRUE(SavePlotterFile(w.get())); });
  lines = SplitLines(root.ReadFile("/opt/set/plotter.txt"));
  EXPECT_EQ(lines[3], "-5 4 8 2.0");
}

// The calibration offsets and the calibration table take no number with trailing text; an offset
// beyond the converter's range is reported with its line as well.
TEST(DamagedCalibration, NumbersWithTrailingTextAreReported) {
  TempBoardRoot root;
  root.WriteFile("/opt/set/config_offset.txt", "KostPWRIN: 5000\nKostFORW: 12x\nKostREFL: 0x64\n");
  root.WriteFile("/opt/set/config.txt",
                 "; calibration\n"
                 "1500000 2000000 60.0 3215 10.0 1598 2.50 2702 -0.0060 4.0 11.0 12.0 75.0 0 0 0 0 0 0 0 0 0 0 0\n"
                 "2500000 4000000 60.0 3208 10.0 1603 2.50 2695 -0.0062 4.Ox 11.0 12.0 75.0 0 0 0 0 0 0 0 0 0 0 0\n");
  TestWorks w;
  std::string err = ErrorsOf([&] {
    LoadConfigOffsetFile(w.get());
    ReadConfigFile(w.get());
  });
  EXPECT_EQ(w->KostPWRIN.load(), kDefaultKostPWRIN);
  EXPECT_EQ(w->KostFORW.load(), kDefaultKostFORW);
  EXPECT_EQ(w->KostREFL.load(), 100);
  EXPECT_NE(err.find("/opt/set/config_offset.txt line 1: KostPWRIN 5000 is no ADC offset, 150 kept\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("/opt/set/config_offset.txt line 2: KostFORW '12x' is not a number, 140 kept\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("/opt/set/config.txt line 3: field 10 '4.Ox' is not a number"), std::string::npos) << err;
  ASSERT_EQ(w->confRows, 2);
  EXPECT_FLOAT_EQ(w->confStore[0].inLimit, 4.0f);
  EXPECT_NE(w->confStore[1].inLimit, 4.0f) << "the damaged number is not taken as its leading digits";
}

// A fan curve row that is not two numbers is left out and reported.
TEST(DamagedFanCurve, RowIsLeftOutAndReported) {
  TempBoardRoot root;
  root.WriteFile("/opt/set/ventola.txt", "; fan\n35 40\n45 7O\n50 80\n55 100 %\n");
  TestWorks w;
  std::string err = ErrorsOf([&] { ReadVentolaFile(w.get(), 0); });
  EXPECT_NE(err.find("/opt/set/ventola.txt line 3: fan percent '7O' is not a number, row left out\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("/opt/set/ventola.txt line 5: '%' follows the last field, row left out\n"), std::string::npos)
      << err;
  ASSERT_EQ(w->fanCurveRows[0], 2);
  EXPECT_EQ(w->fanCurve[0][1].percent, 80);
}

// Every file the controller writes, and every file the simulated board ships, loads back exactly:
// nothing is refused, limited or reported, and saving what was read gives the same bytes.
TEST(OwnFiles, EveryFileTheControllerWritesLoadsBackExactly) {
  TempBoardRoot root;
  std::string message;
  ASSERT_TRUE(PrepareBoardRoot(&message)) << message;
  TestWorks w;
  std::string err = ErrorsOf([&] {
    // Settings other than the start values, so that every kind of key is written with a value of its own.
    readSetup(w.get());
    w->TcpPort = 7001;
    w->MaxTemperature = 62.5f;
    w->WTminVal = -120.25;
    w->antenna = 2;
    w->NumBanco = 3;
    ASSERT_TRUE(writeSetup(w.get()));
    ASSERT_TRUE(writeConfigOffset(w.get()));
    // The shipped filter table, written by the controller's own writer.
    LoadTabFiltri(w.get());
    ASSERT_TRUE(SaveTabFiltri(w.get()));
    InitPlotterTab(w.get(), -20, 7, 12, 3.5);
    w->PlotterTable[11].OffsetPlot = 0.0;
    ASSERT_TRUE(SavePlotterFile(w.get()));
    // Banks 0, 1 and 2, each with the header of another interface.
    for (int bank = 0; bank < 3; ++bank) {
      InitTabAntenna(w.get(), 0);
      w->BandTable[4].PwrIn = 4.9f;
      w->BandTable[5].AntennaNr = 3;
      w->BandTable[bank].AmpEnable = 1;
      w->ModeWorkIdx = bank;
      ASSERT_TRUE(SaveTabConfig(w.get(), bank));
    }
    for (int a = 0; a < 3; ++a) {
      for (int idx : {0, 1, 2130, 3120, 4649, 4999}) {
        TabAtuSlot s{1, static_cast<uint8_t>((idx + a) % 4), static_cast<uint16_t>((idx * 3) % 512),
                     static_cast<uint16_t>(511 - idx % 512)};
        SaveTuneValsuTabRam(w.get(), s, idx, a);
      }
      ASSERT_TRUE(SaveTabAtu(w.get(), 3, a));
    }
  }, true);
  // The simulated board's settings (every start value) and filter table were read without a word.
  EXPECT_EQ(err.find("[error]"), std::string::npos) << err;
  EXPECT_EQ(err.find(" line "), std::string::npos) << err;
  const char* files[] = {"/opt/set/setup.txt",    "/opt/set/config_offset.txt", "/opt/set/filter.txt",
                         "/opt/set/plotter.txt",  "/opt/set/antenna.txt",       "/opt/set/antenna_b1.txt",
                         "/opt/set/antenna_b2.txt", "/opt/set/atu_ant1_b3.txt", "/opt/set/atu_ant2_b3.txt",
                         "/opt/set/atu_ant3_b3.txt"};
  std::vector<std::string> written;
  for (const char* f : files) written.push_back(root.ReadFile(f));

  TestWorks r;
  err = ErrorsOf(
      [&] {
        for (int mode = 0; mode < 3; ++mode) ReadVentolaFile(r.get(), mode);
        LoadTabFiltri(r.get());
        readSetup(r.get());
        LoadConfigOffsetFile(r.get());
        ReadConfigFile(r.get());
        LoadPlotterFile(r.get());
        for (int bank = 0; bank < 3; ++bank) EXPECT_EQ(LoadTabConfig(r.get(), bank), bank);
        for (int a = 0; a < 3; ++a) LoadTabAtu(r.get(), 3, a);
      },
      true);
  EXPECT_EQ(err.find("[error]"), std::string::npos) << err;
  EXPECT_EQ(err.find(" line "), std::string::npos) << err;
  EXPECT_EQ(r->TcpPort.load(), 7001);
  EXPECT_EQ(r->antenna.load(), 2);
  EXPECT_DOUBLE_EQ(r->WTminVal.load(), -120.25);
  EXPECT_EQ(r->confRows, 12);
  EXPECT_EQ(r->fanCurveRows[1], 4);

  // Saved again from what was read, every file is the same.
  ErrorsOf([&] {
    ASSERT_TRUE(writeSetup(r.get()));
    ASSERT_TRUE(writeConfigOffset(r.get()));
    ASSERT_TRUE(SaveTabFiltri(r.get()));
    ASSERT_TRUE(SavePlotterFile(r.get()));
    for (int bank = 0; bank < 3; ++bank) {
      LoadTabConfig(r.get(), bank);
      r->ModeWorkIdx = bank;
      ASSERT_TRUE(SaveTabConfig(r.get(), bank));
    }
    for (int a = 0; a < 3; ++a) ASSERT_TRUE(SaveTabAtu(r.get(), 3, a));
  });
  for (size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(root.ReadFile(files[i]), written[i]) << files[i];
}
