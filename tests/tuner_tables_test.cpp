// Tests of the band filter table, the band plan and the spectrum plot table: their files and the choices made from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "test_support.h"
#include "tuner/band_plan.h"
#include "tuner/filter_table.h"
#include "tuner/plot_table.h"

namespace {

// Writes one entry straight into the table without any file, so a test can also set up values that
// a load would change, such as a negative edge.
void SetFilter(Works* w, int i, int32_t start, int32_t stop, uint8_t enabled) {
  w->FilterTable[i].Fstart = start;
  w->FilterTable[i].Fstop = stop;
  w->FilterTable[i].enabled = enabled;
}

// First line that a saved filter file must start with, compared byte for byte. It begins with a
// semicolon, so the loader skips it and it uses up no entry.
const char kComment[] =
    ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di "
    "attivazione   j23 ultimo by pass (0 ,54000000)  verso esterno\n";

}  // namespace

// Walks one frequency through the table in a fixed order. SetFilterFromfreq compares the new
// choice with the mask left by the previous step, so reordering or dropping a step changes what
// the later ones must expect.
TEST(FilterChoice, EdgesOverlapsDisabledEntriesAndLeavingEverySpan) {
  TestWorks w;
  SetFilter(w.get(), 0, 1800000, 2000000, 1);
  SetFilter(w.get(), 1, 1900000, 4000000, 1);   // overlaps entry 0
  SetFilter(w.get(), 2, 7000000, 7300000, 2);   // never chosen
  SetFilter(w.get(), 3, 7000000, 7300000, 0);
  SetFilter(w.get(), 7, 50000000, 54000000, 1);
  // For each frequency: the mask expected afterwards, whether a filter command must be queued, and
  // the exact log text. The mask has one bit per entry, so entry 7 gives 0x80, while the log
  // counts from 1 and calls the same entry filter 8.
  struct Step {
    int32_t freq;
    uint8_t mask;
    bool sent;
    const char* log;
  } steps[] = {
      {1800000, 0x01, true, ">>>>>>>>>>>>>>> SET FILTER: 1!!\n"},  // lower edge inclusive
      {1950000, 0x01, false, ""},                                   // both match: the lower index wins
      {2000000, 0x01, false, ""},                                   // upper edge inclusive
      {2000001, 0x02, true, ">>>>>>>>>>>>>>> SET FILTER: 2!!\n"},
      {4000001, 0x00, true, ">>>>>>>>>>>>>>> SET NESSUN FILTER!!\n"},  // left every span
      {5000000, 0x00, false, ""},                                   // mask 0 only once
      {7100000, 0x00, false, ""},                                   // enabled 2 and 0 are never chosen
      {54000000, 0x80, true, ">>>>>>>>>>>>>>> SET FILTER: 8!!\n"},
      {54000000, 0x80, false, ""},
      {54000001, 0x00, true, ">>>>>>>>>>>>>>> SET NESSUN FILTER!!\n"},
      {-5, 0x00, false, ""},
  };
  for (const Step& s : steps) {
    w->freqHz = s.freq;
    testing::internal::CaptureStderr();
    SetFilterFromfreq(w.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), s.log) << s.freq;
    EXPECT_EQ(w->FilterMask.load(), s.mask) << s.freq;
    // Draining at each step empties the queue, so a command seen here comes from this step alone.
    // An unchanged mask must queue nothing.
    EXPECT_EQ(DrainQueue(w.get()), s.sent ? std::vector<int>{kCmdBandFilter} : std::vector<int>{}) << s.freq;
  }
  char text[32];
  w->FilterMask = 0x80;
  // The command carries the mask in hex: 0x80 ends the text as 80, not as 128.
  BuildLinearCommand(w.get(), kCmdBandFilter, text, sizeof text);
  EXPECT_STREQ(text, "SF3000080;");
}

// Each line that is not a comment uses up one entry, whether it is good, blank or malformed. A
// row's position in the file therefore decides which filter it describes.
TEST(FilterFile, LoadSkipsCommentsKeepsBlankLinesAndStopsAfterEight) {
  TempBoardRoot root;
  TestWorks w;
  // Recognisable old contents: entry i starts at 111 * (i + 1), so entry 5 holds 666 and entry 6
  // holds 777. The checks below can then tell a kept span from a cleared one.
  for (int i = 0; i < 8; ++i) SetFilter(w.get(), i, 111 * (i + 1), 222 * (i + 1), 1);
  root.WriteFile("/opt/set/filter.txt",
                 ";first comment\r\n"
                 "1800000\t\t2000000\t\t1 \r\n"
                 "\r\n"                                 // entry 1: 0, 0, disabled
                 "0x6ACFC0 0x6F8AB0 257\n"              // hex; only the low byte of enabled
                 "; a comment between data lines\n"
                 "016000000 20000000 2\n"               // leading zero: octal
                 "junk\n"                               // a malformed line is left out
                 "-1 12x 1\n");                         // so is a number with trailing text
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadTabFiltri(w.get()));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "Filter 0 1800000,2000000,1\n"
            "Filter 1 0,0,0\n"
            "Filter 2 7000000,7310000,1\n"
            "Filter 3 3670016,20000000,2\n"
            "/opt/set/filter.txt line 7: Fstart 'junk' is not a number, row left out, filter 5 disabled\n"
            "/opt/set/filter.txt line 8: Fstop '12x' is not a number, row left out, filter 6 disabled\n");
  // 0x6ACFC0 is 7000000, and 257 is 0x101, whose low byte is 1. In the next entry, octal 016000000
  // is 14 * 8^6 = 3670016.
  EXPECT_EQ(w->FilterTable[2].Fstart.load(), 7000000);
  EXPECT_EQ(w->FilterTable[2].enabled.load(), 1);
  // A row left out uses up its entry, which keeps its span and is disabled.
  EXPECT_EQ(w->FilterTable[5].Fstart.load(), 666);
  // The row for this entry had a readable start of -1 and a bad stop. The start must not be stored
  // on its own: the row is taken whole or not at all.
  EXPECT_EQ(w->FilterTable[5].enabled.load(), 0);
  // Entries the file does not reach keep their span and are disabled.
  EXPECT_EQ(w->FilterTable[6].Fstart.load(), 777);
  EXPECT_EQ(w->FilterTable[7].Fstop.load(), 1776);
  EXPECT_EQ(w->FilterTable[6].enabled.load(), 0);
  EXPECT_EQ(w->FilterTable[7].enabled.load(), 0);

  // Nine good rows for eight entries: only eight are logged, and entry 7 holds 7000 from the
  // eighth row. The ninth, starting at 8000, is ignored without making the load fail.
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += std::to_string(i * 1000) + " " + std::to_string(i * 1000 + 999) + " 1\n";
  root.WriteFile("/opt/set/filter.txt", nine);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadTabFiltri(w.get()));
  EXPECT_EQ(SplitLines(testing::internal::GetCapturedStderr()).size(), 8u);
  EXPECT_EQ(w->FilterTable[7].Fstart.load(), 7000);
}

// The filter editor keeps both edges at 0 Hz or above: an edge that reads as negative (a minus
// sign, or a number beyond 2^31 - 1) becomes 0, with a log line.
TEST(FilterFile, EdgesBelowZeroAreLimitedAndLogged) {
  TempBoardRoot root;
  TestWorks w;
  // Three ways to a negative edge: a minus sign, 0xFFFFFFFF, which reads as -1, and 3000000000,
  // which wraps to -1294967296 in 32 bits. The last row is in range and must pass unchanged.
  root.WriteFile("/opt/set/filter.txt", ";c\n-5 7300000 1\n7000000 0xFFFFFFFF 1\n3000000000 1 1\n7 8 1\n");
  LogOpen(true);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadTabFiltri(w.get()));
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  // Only the offending edge becomes 0; the other edge of the row is kept. Start and stop are not
  // put in order, so 7000000 to 0 stays as it is.
  const int32_t expected[4][2] = {{0, 7300000}, {7000000, 0}, {0, 1}, {7, 8}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w->FilterTable[i].Fstart.load(), expected[i][0]) << i;
    EXPECT_EQ(w->FilterTable[i].Fstop.load(), expected[i][1]) << i;
  }
  for (const char* line : {"/opt/set/filter.txt line 2: Fstart -5 out of range 0..2147483647, 0 used",
                           "/opt/set/filter.txt line 3: Fstop -1 out of range", "/opt/set/filter.txt line 4: Fstart"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("line 5"), std::string::npos) << log;
}

// The text after the padding, 300 400 1, belongs to the same line and must not turn up as a row.
// If the rest of a long line were read as a new line, every later row would move to the wrong
// filter.
TEST(FilterFile, OverLongLineIsOneLine) {
  TempBoardRoot root;
  TestWorks w;
  // The second tail puts a NUL byte before the spaces. Code that measures the line as a C string
  // sees it end there and could miss that more of the line is still to be read.
  for (const std::string& tail : {std::string(700, ' '), std::string(1, '\0') + std::string(700, ' ')}) {
    root.WriteFile("/opt/set/filter.txt", "100 200 1 " + tail + "300 400 1\n500 600 1\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadTabFiltri(w.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Filter 0 100,200,1\nFilter 1 500,600,1\n");
  }
}

TEST(FilterFile, MissingFileDisablesEveryFilter) {
  TempBoardRoot root;
  TestWorks w;
  SetFilter(w.get(), 3, 7000000, 7300000, 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadTabFiltri(w.get()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Filter File not FOUND!!\n");
  EXPECT_EQ(w->FilterTable[3].enabled.load(), 0);
  EXPECT_EQ(w->FilterTable[3].Fstart.load(), 7000000);
  // The frequency lies inside the span that entry 3 still holds, so only the cleared enabled flag
  // keeps a command from being queued.
  w->freqHz = 7100000;
  SetFilterFromfreq(w.get());
  EXPECT_TRUE(DrainQueue(w.get()).empty());
}

TEST(FilterFile, WriteThenReadGivesTheSameTable) {
  TempBoardRoot root;
  TestWorks w;
  // Includes values the editor would not give: a negative start, a start above its stop, and the
  // enabled values 2 and 255. The enabled byte must come back exactly, not reduced to 0 or 1.
  const int32_t spans[8][3] = {{1800000, 2000000, 1},   {3500000, 4000000, 1},  {5300000, 5500000, 0},
                               {7000000, 7300000, 2},   {10100000, 14350000, 1}, {-7, 0, 1},
                               {2147483647, 1, 255},    {0, 54000000, 1}};
  for (int i = 0; i < 8; ++i) SetFilter(w.get(), i, spans[i][0], spans[i][1], static_cast<uint8_t>(spans[i][2]));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(SaveTabFiltri(w.get()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SaveTabFiltri \n");
  std::string file = root.ReadFile("/opt/set/filter.txt");
  ASSERT_EQ(file.compare(0, sizeof kComment - 1, kComment), 0);
  std::vector<std::string> lines = SplitLines(file);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "1800000\t\t2000000\t\t1 ");
  // Saving writes the negative edge as it stands; the limit to 0 is applied only when the file is
  // read. Entry i is at lines[i + 1] because of the header line.
  EXPECT_EQ(lines[6], "-7\t\t0\t\t1 ");

  TestWorks r;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(LoadTabFiltri(r.get()));
  testing::internal::GetCapturedStderr();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r->FilterTable[i].Fstart.load(), std::max(spans[i][0], 0)) << i;  // no edge below 0 Hz
    EXPECT_EQ(r->FilterTable[i].Fstop.load(), spans[i][1]) << i;
    EXPECT_EQ(r->FilterTable[i].enabled.load(), spans[i][2]) << i;
  }
}

TEST(FilterFile, FailedRemountKeepsTheOldFile) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/set/filter.txt", "old\n");
  // The standard command false does nothing but report failure, so the save has to give up before
  // it opens the file for writing, which would destroy the old contents.
  SetBoardCommandText(BoardCommand::RemountSettingsRw, "false");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SaveTabFiltri(w.get()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(root.ReadFile("/opt/set/filter.txt"), "old\n");
}

TEST(BandPlan, LookupWithEdgesInclusive) {
  TestWorks w;
  SetDefaultBandPlan(w.get());
  EXPECT_EQ(w->NumBands.load(), 11);
  EXPECT_STREQ(w->BandTable[0].label, "160m");
  EXPECT_STREQ(w->BandTable[10].label, "6m");
  // Each band is tried at or near its edges. 2000000 is still band 0, while 2000001 falls in a gap
  // and gives -1, as do zero, negative and very large frequencies.
  struct Case {
    int32_t f;
    int band;
  } cases[] = {{1799999, -1}, {1800000, 0}, {2000000, 0},        {2000001, -1}, {5330500, 2}, {5450000, 2},
               {14070000, 5}, {29700000, 9}, {50000000, 10},     {54000000, 10}, {54000001, -1}, {0, -1},
               {-1800000, -1}, {2147483647, -1}};
  for (const Case& c : cases) {
    w->freqHz = c.f;
    EXPECT_EQ(SearchBandaIdx(w.get()), c.band) << c.f;
  }
  // Only the rows in use count.
  w->NumBands = 3;
  // 14070000 is band 5 in the full plan, but with three rows in use it must no longer be found,
  // although the row is still in the table.
  w->freqHz = 14070000;
  EXPECT_EQ(SearchBandaIdx(w.get()), -1);
  w->freqHz = 5400000;
  EXPECT_EQ(SearchBandaIdx(w.get()), 2);
  w->NumBands = 0;
  EXPECT_EQ(SearchBandaIdx(w.get()), -1);
  w->NumBands = 1000;  // never beyond the table
  w->freqHz = 50000001;
  EXPECT_EQ(SearchBandaIdx(w.get()), 10);
}

// A missing file makes the load return false, yet it still fills the table from the four setup
// values and writes a new file. False therefore means that no file was read, not that the table is
// unusable.
TEST(PlotFile, MissingFileIsRebuiltFromTheSetupValues) {
  TempBoardRoot root;
  TestWorks w;
  w->RefLevelPlot = 0;
  w->RefPosPlot = 10;
  w->PointDivPlot = 10;
  w->OffsetPlot = 0.0;
  EXPECT_FALSE(LoadPlotterFile(w.get()));
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += "0 10 10 0.0\n";
  EXPECT_EQ(root.ReadFile("/opt/set/plotter.txt"), expected);
  for (const PlotEntry& e : w->PlotterTable) {
    EXPECT_EQ(e.RefPosPlot.load(), 10);
    EXPECT_EQ(e.PointDivPlot.load(), 10);
  }
}

TEST(PlotFile, WriteThenReadGivesTheSameTable) {
  TempBoardRoot root;
  TestWorks w;
  // Every value stays inside the limits applied at reading, or the round trip would change it. The
  // position runs from 10 down to 0 and wraps to 10 for entry 11. Offsets are multiples of 0.5, so
  // one decimal in the file loses nothing.
  for (int i = 0; i < 12; ++i) {
    PlotEntry& e = w->PlotterTable[i];
    e.RefLevelPlot = -130 + i;
    e.RefPosPlot = 10 - i % 11;
    e.PointDivPlot = 5 + i;
    e.OffsetPlot = i * 0.5;
  }
  ASSERT_TRUE(SavePlotterFile(w.get()));
  std::string file = root.ReadFile("/opt/set/plotter.txt");
  EXPECT_EQ(SplitLines(file)[0], "-130 10 5 0.0");
  EXPECT_EQ(SplitLines(file)[11], "-119 10 16 5.5");

  TestWorks r;
  EXPECT_TRUE(LoadPlotterFile(r.get()));
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(r->PlotterTable[i].RefLevelPlot.load(), -130 + i);
    EXPECT_EQ(r->PlotterTable[i].RefPosPlot.load(), 10 - i % 11);
    EXPECT_EQ(r->PlotterTable[i].PointDivPlot.load(), 5 + i);
    EXPECT_DOUBLE_EQ(r->PlotterTable[i].OffsetPlot.load(), i * 0.5);
  }
  ASSERT_TRUE(SavePlotterFile(r.get()));
  EXPECT_EQ(root.ReadFile("/opt/set/plotter.txt"), file);
}

TEST(PlotFile, CommentsBlankShortAndLongFiles) {
  TempBoardRoot root;
  TestWorks w;
  // Four different values, so a kept entry shows level 1, division 3 and offset 4.0. A blank line
  // keeps the entry here, whereas in the filter file it sets the span to 0 and disables the entry.
  InitPlotterTab(w.get(), 1, 2, 3, 4.0);
  root.WriteFile("/opt/set/plotter.txt",
                 ";comment\r\n"
                 "-10 5 10 1.5\r\n"
                 "\r\n"              // entry 1 keeps what it had
                 ";another\n"
                 "-20 6 7 x\n");     // a malformed offset: the row is left out
  EXPECT_TRUE(LoadPlotterFile(w.get()));
  EXPECT_EQ(w->PlotterTable[0].RefLevelPlot.load(), -10);
  EXPECT_DOUBLE_EQ(w->PlotterTable[0].OffsetPlot.load(), 1.5);
  EXPECT_EQ(w->PlotterTable[1].RefLevelPlot.load(), 1);
  EXPECT_EQ(w->PlotterTable[1].PointDivPlot.load(), 3);
  EXPECT_EQ(w->PlotterTable[2].RefLevelPlot.load(), 1) << "a row left out keeps its entry's contents";
  EXPECT_DOUBLE_EQ(w->PlotterTable[2].OffsetPlot.load(), 4.0);
  EXPECT_EQ(w->PlotterTable[3].RefLevelPlot.load(), 1) << "entries without a line keep their contents";
  EXPECT_DOUBLE_EQ(w->PlotterTable[11].OffsetPlot.load(), 4.0);

  // Thirteen rows for twelve entries: entry 11 must hold 11, so the last row neither overwrites it
  // nor makes the load fail.
  std::string thirteen;
  for (int i = 0; i < 13; ++i) thirteen += std::to_string(i) + " 1 1 1.0\n";
  root.WriteFile("/opt/set/plotter.txt", thirteen);
  EXPECT_TRUE(LoadPlotterFile(w.get()));
  EXPECT_EQ(w->PlotterTable[11].RefLevelPlot.load(), 11);
}

// Values beyond the spectrum settings editor's ranges are limited at reading, with a log line: no
// scale of 0 dB per division, no reference line off the grid.
TEST(PlotFile, ValuesBeyondTheEditorAreLimitedAndLogged) {
  TempBoardRoot root;
  TestWorks w;
  // The first row breaks all four limits and the second breaks three; its offset of 1e30 is kept.
  // There is no comment line, so file line n is entry n - 1.
  root.WriteFile("/opt/set/plotter.txt", "-500 12 0 -3.0\n300 -1 99 1e30\n-20 5 10 2.5\n");
  LogOpen(true);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadPlotterFile(w.get()));
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  struct Entry {
    int level, pos, div;
    double offset;
  };
  const Entry expected[] = {{-200, 10, 1, 0.0}, {200, 0, 20, 1e30}, {-20, 5, 10, 2.5}};
  for (int i = 0; i < 3; ++i) {
    const PlotEntry& e = w->PlotterTable[i];
    EXPECT_EQ(e.RefLevelPlot.load(), expected[i].level) << i;
    EXPECT_EQ(e.RefPosPlot.load(), expected[i].pos) << i;
    EXPECT_EQ(e.PointDivPlot.load(), expected[i].div) << i;
    EXPECT_FLOAT_EQ(static_cast<float>(e.OffsetPlot.load()), static_cast<float>(expected[i].offset)) << i;
  }
  for (const char* line : {"/opt/set/plotter.txt line 1: RefLevelPlot -500 out of range -200..200, -200 used",
                           "/opt/set/plotter.txt line 1: RefPosPlot 12 out of range 0..10, 10 used",
                           "/opt/set/plotter.txt line 1: PointDivPlot 0 out of range 1..20, 1 used",
                           "/opt/set/plotter.txt line 1: OffsetPlot -3 out of range", "line 2: RefLevelPlot 300",
                           "line 2: RefPosPlot -1", "line 2: PointDivPlot 99"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("line 3"), std::string::npos) << log;
}

TEST(PlotFile, OffsetOfTheCurrentBand) {
  TestWorks w;
  SetDefaultBandPlan(w.get());
  // Entry i holds 10 + i, so the result shows which entry was used: band 0 gives 10.0 and band 10
  // gives 20.0. Outside every band the answer is 0.0, and 21.0 would mean that entry 11 had been
  // taken.
  for (int i = 0; i < 12; ++i) w->PlotterTable[i].OffsetPlot = 10.0 + i;
  w->freqHz = 2000000;
  EXPECT_DOUBLE_EQ(LoadOffsetBanda(w.get()), 10.0);
  w->freqHz = 2000001;
  EXPECT_DOUBLE_EQ(LoadOffsetBanda(w.get()), 0.0) << "entry 11 is not used";
  w->freqHz = 52000000;
  EXPECT_DOUBLE_EQ(LoadOffsetBanda(w.get()), 20.0);
}
