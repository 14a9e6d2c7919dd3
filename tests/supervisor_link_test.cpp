// The supervisor loop and the amplifier link running together against the simulated micro-controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>

#include "amplifier/error_list.h"
#include "amplifier/linear.h"
#include "core/supervisor.h"
#include "platform/board_clock.h"
#include "sim/amp_micro.h"
#include "tuner/bank_table.h"
#include "tuner/filter_table.h"
#include "test_support.h"

namespace {

size_t CountStarting(const std::vector<std::string>& texts, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

}  // namespace

TEST(SupervisorLink, CounterFrequencyIsFollowedAndHandledOnce) {
  TempBoardRoot root;
  root.WriteFile("/opt/set/filter.txt",
                 "; start stop enabled\n1800000 2000000 1\n3500000 4000000 1\n5300000 7300000 1\n"
                 "10100000 14350000 1\n18068000 21450000 1\n24890000 29700000 1\n50000000 54000000 1\n");
  TestWorks w;
  SimAmpLine ampLine(root);
  AmpMicroSim& micro = ampLine.micro;
  micro.SetCounterFrequency(7074000);
  InitErrorTable(w.get());
  LoadTabFiltri(w.get());
  LoadAllBankTable(w.get(), 0);  // no bank file: the default plan, tuner bypassed, standby
  w->ModeWorkIdx = 0;            // the generic interface takes the amplifier's counter
  w->BandIdxAuto = 0;
  w->LastKeyTime = BoardNowMs() / 1000;
  w->tsBandSent = -1;
  micro.ClearReceived();
  ampLine.StartLink(w.get());
  std::thread supervisor([&] { timer(w.get()); });

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w->freqHzPrev.load() != 7074000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(w->freqHz, 7074000);
  EXPECT_EQ(w->freqHzPrev, 7074000);
  // Let many more passes and status polls go by at the same frequency.
  size_t seen = micro.ReceivedCount();
  micro.WaitReceived(seen + 40, 10000);
  ampLine.StopLink();
  supervisor.join();

  std::vector<std::string> traffic = micro.Received();
  EXPECT_EQ(CountStarting(traffic, "SF3000004;"), 1u);  // the 40 m filter, once
  EXPECT_EQ(CountStarting(traffic, "TS"), 1u);          // the thresholds, once
  EXPECT_EQ(CountStarting(traffic, "MT100010000;"), 1u);  // the band's tuner bypass, once
  EXPECT_EQ(CountStarting(traffic, "FA"), 0u);          // no frequency command in generic mode
  EXPECT_EQ(w->BandIdxAuto, 3);
  EXPECT_EQ(micro.Snapshot().filterMask, 0x04);
}
