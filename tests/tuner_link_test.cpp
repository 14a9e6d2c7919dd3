// The tuner's commands through the real amplifier link thread against the simulated micro-controller: filter relays, tune word, tuner unit.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear.h"
#include "amplifier/linear_codes.h"
#include "sim/amp_micro.h"
#include "test_support.h"
#include "tuner/filter_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_actions.h"
#include "tuner/tune_value.h"

namespace {

class TunerLink : public ::testing::Test {
 protected:
  void SetUp() override {
    InitErrorTable(w.get());
    testing::internal::CaptureStderr();  // the link's progress lines
    ampLine.StartLink(w.get());
  }
  void TearDown() override {
    ampLine.StopLink();
    testing::internal::GetCapturedStderr();
  }
  static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Waits until every queued command went out and was answered.
  bool Drain() {
    if (!WaitFor([this] { return CmdQueueEmpty(w.get()); })) return false;
    size_t n = micro.ReceivedCount();
    return micro.WaitReceived(n + 3, 5000);  // the last one's reply was decoded by then
  }

  TempBoardRoot root;
  TestWorks w;
  SimAmpLine ampLine{root};
  AmpMicroSim& micro = ampLine.micro;
};

}  // namespace

TEST_F(TunerLink, FilterRelaysFollowTheFrequency) {
  root.WriteFile("/opt/set/filter.txt", "1800000 2000000 1\n3500000 4000000 1\n0 0 0\n7000000 7300000 1\n");
  ASSERT_TRUE(LoadTabFiltri(w.get()));
  struct Step {
    int32_t freq;
    int mask;
  } steps[] = {{3600000, 0x02}, {7000000, 0x08}, {14000000, 0x00}, {1800000, 0x01}};
  for (const Step& s : steps) {
    w->freqHz = s.freq;
    SetFilterFromfreq(w.get());
    ASSERT_TRUE(Drain());
    EXPECT_EQ(micro.Snapshot().filterMask, s.mask) << s.freq;
  }
}

TEST_F(TunerLink, TuneWordCommandsReachTheTunerRelays) {
  w->freqHz = 14200000;
  w->antenna = 2;
  TabAtuSlot slot{1, 2, 123, 456};
  SaveTuneValsuTabRam(w.get(), slot, 3130, 2);

  IncPNTIn_CMDLinear(kCmdRecallTuneValue, w.get());
  ASSERT_TRUE(Drain());
  EXPECT_EQ(DecodeCapacitaFromTuneval(micro.Snapshot().tuneWord), 456);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(micro.Snapshot().tuneWord), 123);
  EXPECT_EQ(DecodeModoFromTuneval(micro.Snapshot().tuneWord), 2);
  EXPECT_EQ(w->TunerBypassed.load(), 0);

  IncPNTIn_CMDLinear(kCmdTunerBypassKeep, w.get());
  ASSERT_TRUE(Drain());
  EXPECT_EQ(micro.Snapshot().tuneWord, (w->TuneVal.load() & ~0x00850000u) | 0x00010000u);
  EXPECT_EQ(DecodeCapacitaFromTuneval(micro.Snapshot().tuneWord), 456) << "bypass keeps C and L";
  EXPECT_EQ(w->TunerBypassed.load(), 1);

  IncPNTIn_CMDLinear(kCmdTunerDefault, w.get());
  ASSERT_TRUE(Drain());
  EXPECT_EQ(micro.Snapshot().tuneWord, 0x00800000u);
  IncPNTIn_CMDLinear(kCmdTunerBypassZero, w.get());
  ASSERT_TRUE(Drain());
  EXPECT_EQ(micro.Snapshot().tuneWord, 0x00010000u);
  EXPECT_EQ(w->TunerBypassed.load(), 1);

  IncPNTIn_CMDLinear(kCmdTunerOn, w.get());
  ASSERT_TRUE(Drain());
  EXPECT_EQ(micro.Snapshot().tunerOn, 1);
  EXPECT_EQ(w->tunerOn.load(), 1);
}

// The panel steps C and L while another thread keeps queueing the tuner bypass, which the link
// thread carries out on the same word (it keeps C and L): every step survives, and the relays end
// on the final word.
TEST_F(TunerLink, ManualStepsAndLinkCommandsShareTheWordWithoutLosingAChange) {
  w->TuneVal = 0x00800000u;
  constexpr int kSteps = 12;
  std::thread panel([this] {
    for (int i = 0; i < kSteps; ++i) {
      TuneCUp(w.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
      TuneLUp(w.get());
    }
  });
  std::thread other([this] {
    for (int i = 0; i < 6; ++i) {
      IncPNTIn_CMDLinear(kCmdTunerBypassKeep, w.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  panel.join();
  other.join();
  ASSERT_TRUE(Drain());
  uint32_t word = w->TuneVal.load();
  EXPECT_EQ(w->TuneC.load(), kSteps);
  EXPECT_EQ(w->TuneL.load(), kSteps);
  EXPECT_EQ(DecodeCapacitaFromTuneval(word), kSteps);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(word), kSteps);
  EXPECT_EQ(DecodeModoFromTuneval(word), 3);
  EXPECT_EQ(micro.Snapshot().tuneWord, word);
  EXPECT_EQ(w->SemaforoTuneval.load(), 0);
}
