// Tests of the tune value word: its bit layout, decoders, modes, the commands that carry it, the manual steps and the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "test_support.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_actions.h"
#include "tuner/tune_value.h"

namespace {

// Checks that the tuner setting survives each path it takes: packed into one word, unpacked again,
// sent as command text, stepped by hand and changed from several threads. The setting lives twice
// in Works, as the packed TuneVal and as the plain TuneC, TuneL, TuneMode and TunerBypassed, so
// many tests check both copies. Commands reach the tests either as text from this helper, whose
// call can also rewrite the word and the flag, or as codes drained from the queue. SemaforoTuneval
// guards the shared state and must read 0 once a call has finished.
std::string CommandText(Works* w, int code) {
  char text[64];
  BuildLinearCommand(w, code, text, sizeof text);
  return text;
}

}  // namespace

// C and L are interleaved in the word. C owns bits 2, 4, 6, 8, 10, 12, 14, 15 and 20 (mask
// 0x0010D554); L owns the odd bits 1 to 13 plus 19 and 21 (mask 0x00282AAA). An encoder clears its
// own mask first and leaves all other bits alone. Only nine value bits count, so 513 (512 + 1) is
// stored as 1, without an error or clamping to 511.
TEST(TuneWord, EncodersPlaceEveryBitAndKeepTheRest) {
  struct Case {
    const char* what;
    uint32_t before;
    bool isC;
    int value;
    uint32_t after;
  } cases[] = {
      {"C 511 on zero", 0, true, 511, 0x0010D554u},
      {"L 511 on zero", 0, false, 511, 0x00282AAAu},
      {"C 1", 0, true, 1, 0x00008000u},
      {"L 1", 0, false, 1, 0x00000002u},
      {"C bit 8", 0, true, 256, 1u << 20},
      {"L bit 7", 0, false, 128, 1u << 19},
      {"C 512 sets nothing", 0, true, 512, 0},
      {"L 512 sets nothing", 0, false, 512, 0},
      {"C 513 keeps only bit 0", 0, true, 513, 0x00008000u},
      {"C 0 clears C, keeps L and mode", 0x00FFFFFFu, true, 0, 0x00FFFFFFu & ~0x0010D554u},
      {"L 0 clears L, keeps C and mode", 0x00FFFFFFu, false, 0, 0x00FFFFFFu & ~0x00282AAAu},
      {"C replaces an old C", 0x0010D554u | 0x00800000u, true, 1, 0x00008000u | 0x00800000u},
  };
  for (const Case& c : cases) {
    TestWorks w;
    w->TuneVal = c.before;
    if (c.isC) {
      SetC(w.get(), c.value);
    } else {
      SetI(w.get(), c.value);
    }
    EXPECT_EQ(w->TuneVal.load(), c.after) << c.what;
  }
}

// Starting from a word with mode bit 0x00040000 set shows that neither encoder spills into the
// mode field (mask 0x00850000).
TEST(TuneWord, DecodersInvertTheEncodersForEveryValue) {
  TestWorks w;
  for (int c = 0; c < 512; ++c) {
    // 170 and 341 are the two alternating bit patterns. As 7 is odd, (c * 7) & 511 takes each L
    // value once while c runs from 0 to 511; c = 100 gives 700 & 511 = 188.
    for (int l : {0, 1, 170, 341, 511, (c * 7) & 511}) {
      w->TuneVal = 0x00040000u;
      SetC(w.get(), c);
      SetI(w.get(), l);
      uint32_t word = w->TuneVal.load();
      ASSERT_EQ(DecodeCapacitaFromTuneval(word), c);
      ASSERT_EQ(DecodeInduttanzaFromTuneval(word), l);
      ASSERT_EQ(word & ~(0x0010D554u | 0x00282AAAu | 0x00850000u), 0u) << "a bit outside the three fields";
    }
  }
}

// Exactly one mode bit gives mode 1, 2 or 3. No mode bit gives 0 silently, even with C and L full,
// while two or three give 0 and a log line.
TEST(TuneWord, ModeDecodingAndItsLogLine) {
  struct Case {
    uint32_t word;
    int mode;
    bool logs;
  } cases[] = {
      {0x00800000u, 1, false}, {0x00040000u, 2, false}, {0x00010000u, 3, false}, {0x0038FFFEu & ~0x00850000u, 0, false},
      {0x00810000u, 0, true},  {0x00840000u, 0, true},  {0x00050000u, 0, true},  {0x00850000u | 0x0010D554u, 0, true},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DecodeModoFromTuneval(c.word), c.mode) << std::hex << c.word;
    std::string log = testing::internal::GetCapturedStderr();
    if (c.logs) {
      char expected[64];
      // The log shows the mode bits alone: 0x00850000 with C 511 prints as 0x850000. The space
      // before the newline is part of the expected text.
      snprintf(expected, sizeof expected, "DecodeModoFromTuneval -> tune: 0x%x \n", c.word & 0x850000u);
      EXPECT_EQ(log, expected);
    } else {
      EXPECT_EQ(log, "");
    }
  }
  EXPECT_EQ(DecodeCapacitaFromTuneval(0x00800000u), 0);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(0x00800000u), 0);
}

// Modes 0 and 3 write the same bypass word and flag, and only the stored TuneMode tells them
// apart.
TEST(TuneWord, SetModeSetsOneModeBitAndTheBypassFlag) {
  struct Case {
    int mode;
    uint32_t modeBits;
    uint8_t bypassed;
    uint8_t storedMode;
  } cases[] = {
      {1, 0x00800000u, 0, 1}, {2, 0x00040000u, 0, 2}, {3, 0x00010000u, 1, 3}, {0, 0x00010000u, 1, 0},
      {4, 0x00850000u, 7, 4},  // above 3: only stored; the word and the flag stay as they were
  };
  for (const Case& c : cases) {
    TestWorks w;
    w->TuneVal = 0x00850000u | 0x0010D554u;  // every mode bit set, C 511
    // 7 is a value SetMode doesn't write for modes 0 to 3, so finding it afterwards proves that
    // mode 4 left the flag untouched.
    w->TunerBypassed = 7;
    SetMode(w.get(), c.mode);
    EXPECT_EQ(w->TuneVal.load(), c.modeBits | 0x0010D554u) << "mode " << c.mode;
    EXPECT_EQ(w->TunerBypassed.load(), c.bypassed) << "mode " << c.mode;
    EXPECT_EQ(w->TuneMode.load(), c.storedMode);
  }
}

// ReadTnePar goes from the word to the plain fields, but also repairs the word: when the mode
// decodes to 0 it writes the bypass bit, so 0x00008002 becomes 0x00018002, with C and L kept.
TEST(TuneWord, ReadTneParTurnsAWordWithoutModeIntoBypass) {
  TestWorks w;
  w->TuneVal = 0x00008000u | 0x00000002u;  // C 1, L 1, no mode
  ReadTnePar(w.get());
  EXPECT_EQ(w->TuneVal.load(), 0x00018002u);
  EXPECT_EQ(w->TunerBypassed.load(), 1);
  EXPECT_EQ(w->TuneMode.load(), 3);
  EXPECT_EQ(w->TuneC.load(), 1);
  EXPECT_EQ(w->TuneL.load(), 1);

  // Two mode bits make the decoder log, so stderr is captured here just to keep the test output
  // quiet.
  testing::internal::CaptureStderr();
  w->TuneVal = 0x00810000u;  // two mode bits: decodes to 0 and becomes a bypass word
  ReadTnePar(w.get());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->TuneVal.load(), 0x00010000u);
  EXPECT_EQ(w->TuneMode.load(), 3);

  // A word with one valid mode bit must come through unchanged.
  w->TuneVal = 0x00040000u | 0x0010D554u;
  ReadTnePar(w.get());
  EXPECT_EQ(w->TuneMode.load(), 2);
  EXPECT_EQ(w->TuneC.load(), 511);
  EXPECT_EQ(w->TuneVal.load(), 0x00040000u | 0x0010D554u);
}

TEST(TuneWord, TuneMemoryModeLabels) {
  TestWorks w;
  struct Case {
    uint32_t word;
    const char* label;
  } cases[] = {{0x00800000u, "CL"}, {0x00040000u, "LC"}, {0x00010000u, "ByP"}, {0, "ByP"}};
  for (const Case& c : cases) {
    w->TuneVal = c.word;
    // Filling with 'x' makes the comparison fail unless the terminating zero is written too. "ByP"
    // and its zero need all four bytes.
    char label[4] = {'x', 'x', 'x', 'x'};
    DetermineTumeMemMode(w.get(), label);
    EXPECT_STREQ(label, c.label);
  }
}

// The text is "MT1", the word as eight uppercase hex digits, and ";". It carries the word as the
// command leaves it, so the change to TuneVal comes before the formatting.
TEST(TuneWordCommands, EachCommandLeavesItsWordAndFlag) {
  struct Case {
    int code;
    uint32_t word;
    uint8_t bypassed;
    const char* text;
  } cases[] = {
      {kCmdSendTuneValue, 0x0094D556u, 9, "MT10094D556;"},    // as it stands
      {kCmdTunerBypassKeep, 0x0011D556u, 1, "MT10011D556;"},  // bypass, C and L kept
      {kCmdTunerDefault, 0x00800000u, 0, "MT100800000;"},
      {kCmdTunerBypassZero, 0x00010000u, 1, "MT100010000;"},
  };
  for (const Case& c : cases) {
    TestWorks w;
    // This adds up to 0x0094D556. The bypass-keep command drops both mode bits and sets
    // 0x00010000, giving 0x0011D556.
    w->TuneVal = 0x00840000u | 0x0010D554u | 0x00000002u;  // CL and LC at once, C 511, L 1
    w->TuneC = 511;
    w->TuneL = 1;
    // 9 is neither 0 nor 1, so it shows that the plain send leaves the flag alone.
    w->TunerBypassed = 9;
    EXPECT_EQ(CommandText(w.get(), c.code), c.text) << c.code;
    EXPECT_EQ(w->TuneVal.load(), c.word) << c.code;
    EXPECT_EQ(w->TunerBypassed.load(), c.bypassed) << c.code;
    EXPECT_EQ(w->SemaforoTuneval.load(), 0) << "lock released after " << c.code;
    // The two commands that zero the word must zero the plain values as well, or the two copies
    // would disagree.
    if (c.code == kCmdTunerDefault || c.code == kCmdTunerBypassZero) {
      EXPECT_EQ(w->TuneC.load(), 0);
      EXPECT_EQ(w->TuneL.load(), 0);
    }
  }
}

TEST(TuneWordCommands, RecallCommandSendsTheStoredSettingAndClearsTheBypassFlag) {
  TestWorks w;
  w->freqHz = 7150000;
  w->antenna = 1;
  TabAtuSlot slot{1, 2, 37, 300};  // network LC, L 37, C 300
  // The slot is stored under the same frequency and antenna that w holds, so that the recall finds
  // it.
  SaveTuneValsuTabRam(w.get(), slot, AtuIdxSearch(7150000, nullptr, nullptr, nullptr, nullptr), 1);
  // Starting in bypass shows that the recall replaces both the word and the flag.
  w->TuneVal = 0x00010000u;
  w->TunerBypassed = 1;
  testing::internal::CaptureStderr();
  std::string text = CommandText(w.get(), kCmdRecallTuneValue);
  testing::internal::GetCapturedStderr();
  uint32_t expected = 0x00040000u;
  {
    // A second Works builds the expected C and L bits, so the state under test isn't disturbed.
    TestWorks e;
    SetC(e.get(), 300);
    SetI(e.get(), 37);
    expected |= e->TuneVal.load();
  }
  char want[16];
  snprintf(want, sizeof want, "MT1%08X;", expected);
  EXPECT_EQ(text, want);
  EXPECT_EQ(w->TunerBypassed.load(), 0);
  EXPECT_EQ(w->TuneC.load(), 300);
  EXPECT_EQ(w->TuneL.load(), 37);
  EXPECT_EQ(w->SemaforoTuneval.load(), 0);
}

// A step that would leave 0 to 511 changes nothing and queues nothing. Each step that does change
// a value queues its own send command, even when an equal one is already waiting.
TEST(TuneManual, StepsStayInRangeAndSendOnlyChanges) {
  TestWorks w;
  w->TuneVal = 0x00800000u;
  TuneCDown(w.get());
  TuneLDown(w.get());
  EXPECT_EQ(w->TuneC.load(), 0);
  EXPECT_EQ(w->TuneL.load(), 0);
  EXPECT_TRUE(DrainQueue(w.get()).empty()) << "no step below 0, nothing to send";

  TuneCUp(w.get());
  TuneLUp(w.get());
  TuneLUp(w.get());
  EXPECT_EQ(w->TuneC.load(), 1);
  EXPECT_EQ(w->TuneL.load(), 2);
  // L 2 appears as 0x00000008, not 4, because the neighbouring bits belong to C. The mode bit is
  // kept.
  EXPECT_EQ(w->TuneVal.load(), 0x00800000u | 0x00008000u | 0x00000008u);
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdSendTuneValue, kCmdSendTuneValue, kCmdSendTuneValue}));

  // Setting up a position by hand means writing both the plain values and the word.
  w->TuneC = 511;
  w->TuneL = 511;
  SetC(w.get(), 511);
  SetI(w.get(), 511);
  TuneCUp(w.get());
  TuneLUp(w.get());
  EXPECT_EQ(w->TuneC.load(), 511);
  EXPECT_EQ(w->TuneL.load(), 511);
  EXPECT_TRUE(DrainQueue(w.get()).empty());
  TuneCDown(w.get());
  EXPECT_EQ(w->TuneC.load(), 510);
  EXPECT_EQ(DecodeCapacitaFromTuneval(w->TuneVal.load()), 510);
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdSendTuneValue}));
  EXPECT_EQ(w->SemaforoTuneval.load(), 0);
}

// The cycle is 1, 2, 3 and back to 1; the unset mode 0 leads into it at 1. While tuneState is 1
// the call returns false, keeps the mode and queues nothing.
TEST(TuneManual, NextModeCyclesAndIsRefusedWhileTuning) {
  TestWorks w;
  std::vector<int> seen;
  w->TuneMode = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(TuneNextMode(w.get()));
    seen.push_back(w->TuneMode.load());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 1, 2}));
  EXPECT_EQ(w->TuneVal.load(), 0x00040000u);
  EXPECT_EQ(DrainQueue(w.get()).size(), 5u);

  w->tuneState = 1;
  EXPECT_FALSE(TuneNextMode(w.get()));
  EXPECT_EQ(w->TuneMode.load(), 2);
  EXPECT_TRUE(DrainQueue(w.get()).empty());
}

// With AutoTuneMode 0 the key only raises notice bit 0x20 and reports NotEnabled.
TEST(TuneManual, BypassKey) {
  TestWorks w;
  w->AutoTuneMode = 0;
  EXPECT_EQ(TuneBypassToggle(w.get()), TuneBypassResult::NotEnabled);
  EXPECT_EQ(w->NoticeFlags.load() & 0x20, 0x20);
  EXPECT_TRUE(DrainQueue(w.get()).empty());

  w->AutoTuneMode = 1;
  // Notice bit 0x02 and FineTuneNext are set beforehand because entering bypass has to clear both.
  w->NoticeFlags = 0x02;
  w->FineTuneNext = 1;
  w->TunerBypassed = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(TuneBypassToggle(w.get()), TuneBypassResult::Bypassed);
  // The logged number is the flag before the toggle, hence 0 on entering bypass and 1 on leaving
  // it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "xxxxx TUNE_ByPass 0\n");
  EXPECT_EQ(w->TunerBypassed.load(), 1);
  EXPECT_EQ(w->FineTuneNext.load(), 0);
  EXPECT_EQ(w->NoticeFlags.load() & 0x02, 0);
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdTunerBypassKeep}));
  char message[64];
  CopyTuneMessage(w.get(), message, sizeof message);
  EXPECT_STREQ(message, "Antenna Tuner Bypassed");

  testing::internal::CaptureStderr();
  EXPECT_EQ(TuneBypassToggle(w.get()), TuneBypassResult::Restored);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "xxxxx TUNE_ByPass 1\n");
  EXPECT_EQ(w->TunerBypassed.load(), 0);
  // Leaving bypass clears the flag but queues no command, unlike entering it.
  EXPECT_TRUE(DrainQueue(w.get()).empty());
}

// Two panel threads step the same values under the lock while a third takes the queued words as
// the link thread would. Each thread's up and down steps cancel, so any lost step shows as a
// drift of C or L away from where they started.
TEST(TuneValueLock, ConcurrentManualStepsLoseNoUpdate) {
  TestWorks w;
  w->TuneVal = 0x00800000u;
  // Each thread is at most one step off its start, so C stays within 255 to 257 and L within 98 to
  // 100. No step meets a limit, where it would be dropped and spoil the count. Going from 255 to
  // 256 also flips all nine C bits, which makes a mixed-up word easy to notice.
  w->TuneC = 255;
  w->TuneL = 100;
  SetC(w.get(), 255);
  SetI(w.get(), 100);
  constexpr int kPairs = 5000;
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread link([&] {
    char text[64];
    // Both conditions are needed: the queue can be empty for a moment while the panels still run,
    // and commands can remain after they finish.
    while (!done.load() || !CmdQueueEmpty(w.get())) {
      int code = TakeQueuedCmd(w.get());
      if (code < 0) {
        std::this_thread::yield();
        continue;
      }
      BuildLinearCommand(w.get(), code, text, sizeof text);
      ++sent;
    }
  });
  auto panel = [&] {
    for (int i = 0; i < kPairs; ++i) {
      TuneCUp(w.get());
      TuneLDown(w.get());
      TuneCDown(w.get());
      TuneLUp(w.get());
    }
  };
  std::thread a(panel), b(panel);
  a.join();
  b.join();
  // Set only after both panels have joined, so nothing can be queued once the link thread sees it.
  done = true;
  link.join();
  EXPECT_EQ(w->TuneC.load(), 255);
  EXPECT_EQ(w->TuneL.load(), 100);
  EXPECT_EQ(DecodeCapacitaFromTuneval(w->TuneVal.load()), 255);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(w->TuneVal.load()), 100);
  EXPECT_EQ(DecodeModoFromTuneval(w->TuneVal.load()), 1);
  // Two threads make four steps per round, 8 * 5000 = 40000 commands, each taken exactly once.
  EXPECT_EQ(sent.load(), 8 * kPairs);
}

// Plain words changed from two threads under the lock: a read, a pause and a write back, so an
// unguarded pair of threads would overwrite each other's change.
TEST(TuneValueLock, ReadModifyWriteUnderTheLockIsNeverInterleaved) {
  TestWorks w;
  constexpr int kRounds = 2000;
  // C and L share one word, so even a thread that changes only L could write back an old C. That
  // is why two C threads run against one L thread.
  auto bump = [&](bool inductor) {
    for (int i = 0; i < kRounds; ++i) {
      WaitSemaforoTuneval(w.get());
      uint32_t word = w->TuneVal.load();
      int v = inductor ? DecodeInduttanzaFromTuneval(word) : DecodeCapacitaFromTuneval(word);
      // Yielding between the read and the write invites another thread in at the worst moment.
      std::this_thread::yield();
      if (inductor) {
        SetI(w.get(), (v + 1) & 511);
        w->TuneL = w->TuneL.load() + 1;
      } else {
        SetC(w.get(), (v + 1) & 511);
        // The load and the store are each atomic but the pair is not; only the lock keeps this
        // increment whole.
        w->TuneC = w->TuneC.load() + 1;
      }
      StopSemaforoTuneval(w.get());
    }
  };
  std::thread a([&] { bump(false); }), b([&] { bump(false); }), c([&] { bump(true); });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(w->TuneC.load(), 2 * kRounds);
  // The word wraps at 512 while TuneC counts on: 4000 & 511 is 416, and for L 2000 & 511 is 464.
  EXPECT_EQ(DecodeCapacitaFromTuneval(w->TuneVal.load()), (2 * kRounds) & 511);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(w->TuneVal.load()), kRounds & 511);
}
