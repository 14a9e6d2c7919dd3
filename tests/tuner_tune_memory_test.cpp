// Tests of the tune memory: slot arithmetic, the nearest-slot search, recall and store, and the per-bank, per-antenna files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "test_support.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

// The four results AtuIdxSearch hands back besides the slot: the frequency limits of the segment
// and its slot range. The end is exclusive, so 7150000 gives 7000000, 7300000, 2100 and 2160,
// where 2160 is already the first slot of the next segment.
struct Segment {
  int32_t low, high, first, end;
};

// Collects the segment in a zeroed local first, so a caller that only wants the slot number can
// leave out the second argument.
int Slot(int32_t f, Segment* seg = nullptr) {
  Segment s{};
  int idx = AtuIdxSearch(f, &s.low, &s.high, &s.first, &s.end);
  if (seg != nullptr) *seg = s;
  return idx;
}

// Puts a filled slot straight into the RAM table without writing a file. The casts narrow
// silently, so a test has to pass a mode that fits 8 bits and L and C that fit 16.
void Fill(Works* w, int idx, int antenna, int mode = 1, int l = 10, int c = 20) {
  TabAtuSlot s{1, static_cast<uint8_t>(mode), static_cast<uint16_t>(l), static_cast<uint16_t>(c)};
  SaveTuneValsuTabRam(w, s, idx, antenna);
}

std::string Message(Works* w) {
  char text[kTuneMessageSize];
  CopyTuneMessage(w, text, sizeof text);
  return text;
}

}  // namespace

TEST(TuneMemorySlots, EverySegmentsFirstAndLastSlot) {
  // start, step, first slot of every row of the step table; the last row closes it.
  const int32_t rows[][3] = {
      {0, 2000, 0},           {1800000, 2000, 900},    {2000000, 4000, 1000},   {3500000, 4000, 1375},
      {4000000, 5000, 1500},  {5330000, 5000, 1766},   {5400000, 5000, 1780},   {7000000, 5000, 2100},
      {7300000, 5000, 2160},  {10100000, 10000, 2720}, {10150000, 10000, 2725}, {14000000, 10000, 3110},
      {14350000, 10000, 3145}, {18000000, 10000, 3510}, {18170000, 10000, 3527}, {21000000, 20000, 3810},
      {21500000, 25000, 3835}, {24850000, 25000, 3969}, {25000000, 25000, 3975}, {28000000, 25000, 4095},
      {29700000, 50000, 4163}, {50000000, 50000, 4569}, {54000000, -1, 4649},
  };
  // The loop below indexes rows by kTabAtuStepRows, so a table of another length has to stop the
  // test here before it reads past the array.
  ASSERT_EQ(sizeof rows / sizeof rows[0], static_cast<size_t>(kTabAtuStepRows));
  // Stops one short of the closing row, because each pass also reads row k + 1 for the end
  // frequency and the next first slot. The slot column follows from the other two: 1800000 / 2000
  // = 900, then 200000 / 2000 more gives 1000.
  for (int k = 0; k + 1 < kTabAtuStepRows; ++k) {
    EXPECT_EQ(tabAtuStep[k].start, rows[k][0]);
    EXPECT_EQ(tabAtuStep[k].step, rows[k][1]);
    const int32_t start = rows[k][0], step = rows[k][1], first = rows[k][2], next = rows[k + 1][2];
    const int32_t end = rows[k + 1][0];
    Segment seg{};
    EXPECT_EQ(Slot(start, &seg), first) << "start of row " << k;
    EXPECT_EQ(seg.low, start);
    EXPECT_EQ(seg.high, end);
    EXPECT_EQ(seg.first, first);
    EXPECT_EQ(seg.end, next);
    EXPECT_EQ(AtuFreqfromIdx(first), start);
    // The last slot of the segment and the last frequency that still rounds into it.
    const int32_t lastFreq = start + (next - 1 - first) * step;
    EXPECT_EQ(Slot(lastFreq), next - 1) << "row " << k;
    EXPECT_EQ(AtuFreqfromIdx(next - 1), lastFreq) << "row " << k;
    // One hertz below the rounding point. In the row from 7000000 the last slot is 2159 at
    // 7295000, and 7297499 still belongs to it, while 7297500 would round up to 2160.
    EXPECT_EQ(Slot(lastFreq + step / 2 - 1), next - 1) << "row " << k;
    // Rounding from the segment's last half step lands on the next segment's first slot.
    if (k + 1 < kTabAtuStepRows - 1) {
      // For 7299999 the sum is (299999 + 2500) / 5000 = 60, so the slot is 2100 + 60 = 2160, the
      // end of its own range. Callers must not assume that the slot lies inside the returned
      // segment.
      EXPECT_EQ(Slot(end - 1, &seg), next) << "row " << k;
      EXPECT_EQ(seg.first, first) << "the segment of the frequency, not of the slot";
    }
  }
}

TEST(TuneMemorySlots, ExamplesAndRoundTrip) {
  Segment seg{};
  // 150000 Hz above the segment start at 5000 Hz a slot is 30 slots, and 2100 + 30 = 2130.
  EXPECT_EQ(Slot(7150000, &seg), 2130);
  EXPECT_EQ(seg.low, 7000000);
  EXPECT_EQ(seg.high, 7300000);
  EXPECT_EQ(seg.first, 2100);
  EXPECT_EQ(seg.end, 2160);
  EXPECT_EQ(AtuFreqfromIdx(2130), 7150000);

  // Exactly halfway between 1998000 and 2000000, and halves round up: (199000 + 1000) / 2000 =
  // 100, added to 900. The segment stays the one below 2 MHz.
  EXPECT_EQ(Slot(1999000, &seg), 1000);
  EXPECT_EQ(seg.first, 900);
  EXPECT_EQ(seg.end, 1000);
  EXPECT_EQ(Slot(14200000), 3130);

  // Every slot up to 54 MHz: slot -> frequency -> the same slot, and any frequency comes back
  // rounded to its step.
  for (int idx = 0; idx <= kTabAtuTopSlot; ++idx) ASSERT_EQ(Slot(AtuFreqfromIdx(idx)), idx) << idx;
  // Mostly values next to a rounding point or a segment limit. 5332499 goes down to 5330000 and
  // 5332500 goes up to 5335000; 10149999 rounds to 10150000, which is the start of the next
  // segment.
  for (int32_t f : {1234567, 3999999, 5332499, 5332500, 10149999, 21499999, 29724999, 53990001}) {
    Segment s{};
    int idx = Slot(f, &s);
    // The search does not return the step, so it is looked up by the segment's start. A low limit
    // that matched no row would leave 0 here and make the division below fail.
    int32_t step = 0;
    for (int k = 0; k + 1 < kTabAtuStepRows; ++k) {
      if (tabAtuStep[k].start == s.low) step = tabAtuStep[k].step;
    }
    // Offset from the segment start plus half a step, cut to whole steps by integer division. For
    // 1234567 that is 1235567 / 2000 = 617 steps, so 1234000.
    int32_t rounded = s.low + (f - s.low + step / 2) / step * step;
    EXPECT_EQ(AtuFreqfromIdx(idx), rounded) << f;
  }
}

TEST(TuneMemorySlots, AboveFiftyFourMegahertz) {
  struct Case {
    int32_t f;
    int slot;
  } cases[] = {
      {54000000, 4649}, {54000001, 4650}, {54024999, 4650}, {54025000, 4651},
      {71474999, 4999}, {71475000, 5000}, {2147483647, 5000 + (2147483647 - 71475000) / 50000},
  };
  // Past 54 MHz the slot is 4650 + (f - 54000000 + 25000) / 50000, so 54025000 gives 4651 and
  // 71475000 gives 5000, already outside the table. The largest int32_t is included because adding
  // the half step before subtracting the start would overflow.
  for (const Case& c : cases) EXPECT_EQ(Slot(c.f), c.slot) << c.f;
  // Slots above the step table still give a frequency (the file writer needs one), rounded to
  // the 50 kHz steps, and never read outside the table.
  EXPECT_EQ(AtuFreqfromIdx(4650), 54000000);
  EXPECT_EQ(AtuFreqfromIdx(4651), 54050000);
  EXPECT_EQ(AtuFreqfromIdx(4999), 71450000);
  // Starts at 4651 because slot 4650 does not survive the round trip: its frequency is 54000000,
  // and that frequency belongs to slot 4649.
  for (int idx = 4651; idx < kTabAtuSlots; ++idx) ASSERT_EQ(Slot(AtuFreqfromIdx(idx)), idx) << idx;
  EXPECT_EQ(AtuFreqfromIdx(-1), -1);
  // Multiplying this index by the 50 kHz step exceeds 32 bits, so the test only asks that the
  // result has not wrapped to zero or a negative number.
  EXPECT_GT(AtuFreqfromIdx(2147483647), 0);

  TestWorks w;
  Fill(w.get(), 4999, 0);
  // One past the last slot. The search can return such an index for a high frequency, so the store
  // has to ignore it and the load has to answer with an empty slot.
  Fill(w.get(), 5000, 0);
  EXPECT_EQ(LoadTuneValFromTabRam(w.get(), 4999, 0).valid, 1);
  EXPECT_EQ(LoadTuneValFromTabRam(w.get(), 5000, 0).valid, 0);
  EXPECT_EQ(LoadTuneValFromTabRam(w.get(), -1, 0).valid, 0);
}

TEST(TuneMemorySearch, NearestFilledSlotAndTieRule) {
  TestWorks w;
  EXPECT_EQ(SearchBestTune(w.get(), 3130, 3110, 3145, 0), -1);
  // The result reads the other way round from what one may expect: 1 means that no filled slot was
  // found, 0 that there is one.
  EXPECT_EQ(EsisteTuneValInTabRam(w.get(), 3130, 3110, 3145, 0), 1);

  // Both slots are 10 away from 3130, and the higher one is filled first, so the tie is settled by
  // position and not by the order of storing.
  Fill(w.get(), 3140, 0);
  Fill(w.get(), 3120, 0);
  EXPECT_EQ(SearchBestTune(w.get(), 3130, 3110, 3145, 0), 3120) << "tie: the lower slot";
  // Distance 9 now beats the 10 of slot 3120, although the new slot is on the upper side.
  Fill(w.get(), 3139, 0);
  EXPECT_EQ(SearchBestTune(w.get(), 3130, 3110, 3145, 0), 3139);
  EXPECT_EQ(SearchBestTune(w.get(), 3130, 3110, 3145, 1), -1) << "other antenna";
  EXPECT_EQ(SearchBestTune(w.get(), 3130, 3110, 3145, 7), -1) << "antenna index above 1 is antenna 3";
  Fill(w.get(), 3130, 2);
  EXPECT_EQ(SearchBestTune(w.get(), 3130, 3110, 3145, 9), 3130);
  EXPECT_EQ(EsisteTuneValInTabRam(w.get(), 3130, 3110, 3145, 0), 0);

  // Only slots inside [first, end) count, and only closer than the segment's width.
  EXPECT_EQ(SearchBestTune(w.get(), 3150, 3145, 3510, 0), -1);
  // Slot 1000 is the exclusive end of the range 900..1000, as for a frequency just below 2 MHz
  // that rounds up. The search still has to start from there and find 999 at distance 1.
  Fill(w.get(), 999, 0);
  EXPECT_EQ(SearchBestTune(w.get(), 1000, 900, 1000, 0), 999);
  EXPECT_EQ(SearchBestTune(w.get(), 1100, 900, 1000, 0), -1) << "distance 101 is not below 100";
  // Bounds outside the table are clipped, never read.
  EXPECT_EQ(SearchBestTune(w.get(), 0, -100000, 100000, 0), 999);
  // Here the whole range lies above the table, so clipping leaves nothing to search.
  EXPECT_EQ(SearchBestTune(w.get(), 6000, 5000, 7000, 0), -1);
}

TEST(TuneMemoryRecall, SlotNearestSlotOrNothing) {
  TestWorks w;
  w->freqHz = 14200000;  // slot 3130
  w->TuneVal = ControllerTuneWord(3, 0, 0);
  Fill(w.get(), 3120, 0, 2, 100, 200);
  Fill(w.get(), 3140, 0, 1, 300, 400);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadTuneFromMEM(w.get(), 0));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->TuneVal.load(), ControllerTuneWord(2, 100, 200)) << "the tie goes to the lower slot";
  EXPECT_EQ(w->TuneC.load(), 200);
  EXPECT_EQ(w->TuneL.load(), 100);
  EXPECT_EQ(w->TuneMode.load(), 2);
  EXPECT_EQ(w->TunerBypassed.load(), 0);
  EXPECT_EQ(log, ">>>>>>>>>>>>>>> MEMTUNE: load a Tune for 14200000 idx:3120 -> C 200 I 100!!\n");
  EXPECT_EQ(Message(w.get()), "Tune Data Loaded (L100,C200,LC)");

  // The same setting again: nothing logged, the message stays.
  SetTuneMessage(w.get(), "kept");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadTuneFromMEM(w.get(), 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Message(w.get()), "kept");

  // The slot itself wins over its neighbours.
  Fill(w.get(), 3130, 0, 1, 5, 6);
  EXPECT_TRUE(LoadTuneFromMEM(w.get(), 0));
  EXPECT_EQ(w->TuneVal.load(), ControllerTuneWord(1, 5, 6));

  // Nothing in the segment: the word stays.
  w->freqHz = 7150000;
  uint32_t before = w->TuneVal.load();
  EXPECT_FALSE(LoadTuneFromMEM(w.get(), 0));
  EXPECT_EQ(w->TuneVal.load(), before);
}

TEST(TuneMemoryRecall, StoredBypassComesBackAsNetworkClAndNextSegmentRounding) {
  TestWorks w;
  w->freqHz = 1999000;  // rounds to slot 1000, searches 900..999
  Fill(w.get(), 950, 1, 3, 7, 8);
  w->TuneVal = ControllerTuneWord(2, 0, 0);
  EXPECT_TRUE(LoadTuneFromMEM(w.get(), 1));
  EXPECT_EQ(w->TuneVal.load(), ControllerTuneWord(1, 7, 8));
  EXPECT_EQ(w->TuneMode.load(), 1);
  EXPECT_EQ(Message(w.get()), "Tune Data Loaded (L7,C8,CL)");
  // A filled slot 1000 belongs to the next segment, but the slot itself is taken first.
  Fill(w.get(), 1000, 1, 2, 1, 2);
  EXPECT_TRUE(LoadTuneFromMEM(w.get(), 1));
  EXPECT_EQ(w->TuneVal.load(), ControllerTuneWord(2, 1, 2));
}

TEST(TuneMemoryStore, InsertChangesOneSlotAndWritesTheFile) {
  TempBoardRoot root;
  TestWorks w;
  w->freqHz = 7150000;
  w->TuneVal = ControllerTuneWord(2, 33, 44);
  Fill(w.get(), 2129, 1, 1, 1, 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(InsertTuneToMem(w.get(), 7, 1));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("--------------> Save Tune To File idx 7150000 (idx:2130)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("-------------- Save TuneVal C:44, L:33, M:2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("SaveTabAtu Bank7 , antenna 1\n"), std::string::npos) << log;
  EXPECT_EQ(root.ReadFile("/opt/set/atu_ant2_b7.txt"), "2129 7145000 1 1 1 1\n2130 7150000 1 2 33 44\n");
  TabAtuSlot s = LoadTuneValFromTabRam(w.get(), 2130, 1);
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.L, 33);
  EXPECT_EQ(s.C, 44);
  EXPECT_EQ(LoadTuneValFromTabRam(w.get(), 2131, 1).valid, 0);
  EXPECT_FALSE(root.Exists("/opt/set/atu_ant2.txt"));
}

// A tune stored for the bank and antenna in use is the one in force, and the tuner line shows
// it; one stored for another bank or antenna leaves the line as it was.
TEST(TuneMemoryStore, TheTunerLineShowsATuneStoredForTheBankAndAntennaInUse) {
  struct Case {
    int bank, antenna;
    const char* line;
  };
  const Case cases[] = {
      {7, 1, "Tune Data Stored (L33,C44,LC)"},
      {7, 0, "No Tune Data Available (L0,C0)"},
      {3, 1, "No Tune Data Available (L0,C0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bank " << c.bank << ", antenna " << c.antenna);
    TempBoardRoot root;
    TestWorks w;
    w->NumBanco = 7;
    w->antenna = 1;
    w->freqHz = 7150000;
    w->TuneVal = ControllerTuneWord(2, 33, 44);
    SetTuneMessage(w.get(), "No Tune Data Available (L0,C0)");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(InsertTuneToMem(w.get(), c.bank, c.antenna));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Message(w.get()), c.line);
  }
}

TEST(TuneMemoryStore, SlotStaysInRamWhenTheFileCannotBeWritten) {
  TempBoardRoot root(false);  // no /opt/set: the file cannot be written
  TestWorks w;
  w->freqHz = 14200000;
  w->TuneVal = ControllerTuneWord(1, 3, 4);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(InsertTuneToMem(w.get(), 0, 0));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(LoadTuneValFromTabRam(w.get(), 3130, 0).valid, 1);
}

TEST(TuneMemoryFiles, NamesPerBankAndAntenna) {
  struct Case {
    int bank, antenna;
    const char* name;
  } cases[] = {
      {0, 0, "/opt/set/atu_ant1.txt"},     {0, 1, "/opt/set/atu_ant2.txt"},     {0, 2, "/opt/set/atu_ant3.txt"},
      {0, 9, "/opt/set/atu_ant3.txt"},     {0, -1, "/opt/set/atu_ant3.txt"},    {1, 0, "/opt/set/atu_ant1_b1.txt"},
      {7, 1, "/opt/set/atu_ant2_b7.txt"},  {19, 2, "/opt/set/atu_ant3_b19.txt"}, {20, 0, "/opt/set/atu_ant1.txt"},
      {-3, 1, "/opt/set/atu_ant2.txt"},
  };
  // Two fallbacks show in the cases: an antenna index other than 0 or 1 gives the third antenna's
  // file, and the banks 0, 20 and -3 give the name without a suffix, while 1, 7 and 19 get one.
  for (const Case& c : cases) {
    char name[64];
    TabAtuFileName(c.bank, c.antenna, name, sizeof name);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(TuneMemoryFiles, WhatIsWrittenReadsBackToTheSameTables) {
  TempBoardRoot root;
  TestWorks w;
  // Both ends of the table, the step change at slot 900 and the slots around 54 MHz. Loading has
  // to go by the slot number: 4650 is written with 54000000, which as a frequency would lead to
  // 4649.
  const int slots[] = {0, 1, 899, 900, 2130, 4648, 4649, 4650, 4999};
  for (int a = 0; a < 3; ++a) {
    // The remainders keep mode within 0..3 and L and C within 0..511, so the loader's limits do
    // not alter them. Slot 4999 of antenna 0 gets mode 3, L 14997 % 512 = 149 and C 24995 % 512 =
    // 419.
    for (int idx : slots) Fill(w.get(), idx, a, (idx + a) % 4, (idx * 3 + a) % 512, (idx * 5) % 512);
  }
  testing::internal::CaptureStderr();
  for (int a = 0; a < 3; ++a) ASSERT_TRUE(SaveTabAtu(w.get(), 3, a));
  testing::internal::GetCapturedStderr();
  std::string file1 = root.ReadFile("/opt/set/atu_ant1_b3.txt");
  // One line for each filled slot and none for the empty ones. Slot 0 is written although its
  // mode, L and C are 0, so the valid flag decides and not the values.
  EXPECT_EQ(SplitLines(file1).size(), sizeof slots / sizeof slots[0]);
  EXPECT_EQ(SplitLines(file1).front(), "0 0 1 0 0 0");
  EXPECT_EQ(SplitLines(file1).back(), "4999 71450000 1 3 149 419");

  // A second Works, so that the comparison sees only what came from the files.
  TestWorks r;
  for (int a = 0; a < 3; ++a) ASSERT_TRUE(LoadTabAtu(r.get(), 3, a));
  EXPECT_EQ(memcmp(r->TabAtu, w->TabAtu, sizeof w->TabAtu), 0);
  // Saving what was read gives the same files again.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(SaveTabAtu(r.get(), 3, 0));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(root.ReadFile("/opt/set/atu_ant1_b3.txt"), file1);
}

TEST(TuneMemoryFiles, LoadingHandlesCommentsBadSlotsAndOddLines) {
  TempBoardRoot root;
  TestWorks w;
  Fill(w.get(), 100, 0);  // cleared by the load
  std::string longLine = "12 24000 1 1 9 9 " + std::string(600, 'x') + " 13 26000 1 1 9 9";
  root.WriteFile("/opt/set/atu_ant1_b2.txt",
                 "; a comment\r\n"
                 "0 0 1 1 5 6\r\n"
                 "5000 0 1 1 7 7\n"
                 "-1 0 1 1 7 7\n"
                 "99999999999 0 1 1 7 7\n"
                 "7 14000 1 2 3 4\n"
                 "7 14000 1 1 8 9\n" +
                     longLine + "\n" +
                     "20 40000 1 1 2 2");  // no line end at the end of the file
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(LoadTabAtu(w.get(), 2, 0));
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "LoadTabAtu Errore idx\nLoadTabAtu Errore idx\nLoadTabAtu Errore idx\n"
            "/opt/set/atu_ant1_b2.txt line 8: '" + std::string(40, 'x') + "' follows the last field, row left out\n");
  EXPECT_EQ(out, "LoadTabAtu Errore idxLoadTabAtu Errore idxLoadTabAtu Errore idx");

  auto filled = [&] {
    std::vector<int> v;
    for (int i = 0; i < kTabAtuSlots; ++i) {
      if (w->TabAtu[0][i].valid != 0) v.push_back(i);
    }
    return v;
  };
  // The over-long line is cut: what is left of it holds text after its six numbers and is left
  // out, and its rest is no line of its own.
  EXPECT_EQ(filled(), (std::vector<int>{0, 7, 20}));
  EXPECT_EQ(w->TabAtu[0][7].L, 8) << "a later line for the same slot wins";
  EXPECT_EQ(w->TabAtu[0][7].C, 9);
  EXPECT_EQ(w->TabAtu[0][0].C, 6);

  // A blank line is a data line for slot 0 (it empties it); a missing file leaves all empty.
  root.WriteFile("/opt/set/atu_ant1_b2.txt", "0 0 1 1 5 6\n\n7 14000 1 2 3 4\n");
  EXPECT_TRUE(LoadTabAtu(w.get(), 2, 0));
  EXPECT_EQ(filled(), (std::vector<int>{7}));
  EXPECT_FALSE(LoadTabAtu(w.get(), 5, 0));
  EXPECT_TRUE(filled().empty());
}

// A slot holds what the tune value word can carry: a network mode 0..3 and 9-bit L and C. Other
// numbers are limited at reading, with a log line.
TEST(TuneMemoryFiles, ModeAndTunerValuesBeyondTheWordAreLimitedAndLogged) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/set/atu_ant2.txt", ";c\n30 60000 1 7 600 70000\n31 62000 1 2 -3 511\n32 64000 1 1 17 18\n");
  LogOpen(true);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(LoadTabAtu(w.get(), 0, 1));
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  struct Slot {
    int idx, mode, L, C;
  };
  // The limits must apply to the number as read. Narrowed to 16 bits first, -3 would become 65533
  // and end up as 511 instead of 0.
  for (Slot e : {Slot{30, 3, 511, 511}, Slot{31, 2, 0, 511}, Slot{32, 1, 17, 18}}) {
    const TabAtuSlot& s = w->TabAtu[1][e.idx];
    EXPECT_EQ(s.mode, e.mode) << e.idx;
    EXPECT_EQ(s.L, e.L) << e.idx;
    EXPECT_EQ(s.C, e.C) << e.idx;
  }
  for (const char* line : {"/opt/set/atu_ant2.txt line 2: mode 7 out of range 0..3, 3 used",
                           "/opt/set/atu_ant2.txt line 2: L 600 out of range 0..511, 511 used",
                           "/opt/set/atu_ant2.txt line 2: C 70000 out of range 0..511, 511 used",
                           "/opt/set/atu_ant2.txt line 3: L -3 out of range 0..511, 0 used"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("line 4"), std::string::npos) << log;
}

TEST(TuneMemoryFiles, AtMostFiveThousandDataLinesAreRead) {
  TempBoardRoot root;
  TestWorks w;
  std::string text = ";head\n";
  // The slot numbers run from -1 to -5000, so each of these lines is rejected and logged, yet
  // still uses up one of the 5000 reads. The five ;c lines and the head must not count.
  for (int i = 0; i < kTabAtuSlots; ++i) text += (i % 1000 == 0 ? ";c\n" : "") + std::to_string(-1 - i) + " 0 1 1 1 1\n";
  text += "42 0 1 1 1 1\n";  // line 5001
  root.WriteFile("/opt/set/atu_ant3.txt", text);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(LoadTabAtu(w.get(), 0, 2));
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // One message for each data line proves that reading went to the 5000th. Had the six comment
  // lines counted, only 4994 would show up here.
  EXPECT_EQ(SplitLines(err).size(), static_cast<size_t>(kTabAtuSlots));
  EXPECT_EQ(LoadTuneValFromTabRam(w.get(), 42, 2).valid, 0);
}
