// The board clock: scaled and hand-stepped time, sleeps and descriptor waits measured in it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "platform/board_clock.h"
#include "test_support.h"

namespace {

// Restores the real-time clock whatever the test did.
struct RealClockAfter {
  ~RealClockAfter() { SetBoardClockScale(1.0); }
};

double RealMsOf(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(BoardClock, ScaledClockRunsFasterAndStaysMonotonicAcrossChanges) {
  RealClockAfter restore;
  ASSERT_TRUE(SetBoardClockScale(0.01));
  int64_t before = BoardNowMs();
  double realMs = RealMsOf([] { BoardSleepMs(2000); });
  int64_t after = BoardNowMs();
  EXPECT_GE(after - before, 2000);
  EXPECT_LT(realMs, 1000.0);  // 2 board seconds at 1/100 take about 20 real ms
  // Back to real time: the clock continues from where it was, never backwards.
  ASSERT_TRUE(SetBoardClockScale(1.0));
  EXPECT_GE(BoardNowMs(), after);
  for (double bad : {0.0, -1.0, 11.0}) EXPECT_FALSE(SetBoardClockScale(bad)) << bad;
  EXPECT_EQ(BoardClockScale(), 1.0);
}

TEST(BoardClock, ManualClockWakesSleepersOnlyWhenAdvancedPastTheirDeadline) {
  RealClockAfter restore;
  SetBoardClockManual(true);
  const int64_t start = BoardNowUs();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    BoardSleepUntilUs(start + 500'000);
    woke = true;
  });
  AdvanceBoardClock(499'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(woke.load());
  EXPECT_EQ(BoardClockSleepers(), 1);  // counted while it waits, also after a step short of its deadline
  EXPECT_EQ(BoardNowUs() - start, 499'000);
  AdvanceBoardClock(1'000);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(BoardClockSleepers(), 0);
}

TEST(BoardClock, DescriptorWaitEndsOnDataOrOnItsBoardTimeOut) {
  RealClockAfter restore;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(SetBoardClockScale(0.01));
  int64_t t0 = BoardNowMs();
  EXPECT_EQ(BoardPollFd(fds[0], POLLIN, 1500), 0);
  EXPECT_GE(BoardNowMs() - t0, 1500);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  short revents = 0;
  EXPECT_EQ(BoardPollFd(fds[0], POLLIN, 1500, &revents), 1);
  EXPECT_TRUE(revents & POLLIN);
  // On a manual clock the time-out comes only from advancing the clock.
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  SetBoardClockManual(true);
  std::atomic<int> result{-2};
  std::thread waiter([&] { result = BoardPollFd(fds[0], POLLIN, 100); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(result.load(), -2);
  EXPECT_EQ(BoardClockSleepers(), 1);
  AdvanceBoardClock(100'000);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(BoardClockSleepers(), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(BoardClock, SteppingClockIsMovedByItsSleepersAtOnce) {
  RealClockAfter restore;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SetBoardClockStepping(true);
  EXPECT_TRUE(BoardClockIsManual());
  const int64_t start = BoardNowUs();
  // A sleep of a board hour returns at once with the clock an hour on, and not a microsecond more.
  double realMs = RealMsOf([] { BoardSleepMs(3'600'000); });
  EXPECT_LT(realMs, 1000.0);
  EXPECT_EQ(BoardNowUs() - start, 3'600'000'000);
  BoardSleepUntilUs(start);  // a deadline already passed leaves the clock where it is
  EXPECT_EQ(BoardNowUs() - start, 3'600'000'000);
  // A descriptor wait with nothing to read times out at once; data is seen without moving time.
  EXPECT_EQ(BoardPollFd(fds[0], POLLIN, 1500), 0);
  EXPECT_EQ(BoardNowUs() - start, 3'601'500'000);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(BoardPollFd(fds[0], POLLIN, 1500), 1);
  EXPECT_EQ(BoardNowUs() - start, 3'601'500'000);
  // Plain manual mode again: sleepers wait for AdvanceBoardClock.
  SetBoardClockManual(true);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    BoardSleepMs(10);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(woke.load());
  AdvanceBoardClock(10'000);
  sleeper.join();
  close(fds[0]);
  close(fds[1]);
}

// A sleeper on the real-time clock follows a change of the clock made while it sleeps: scaled
// down, a sleep of a board minute ends within a few real seconds; a sleeper on a scaled clock
// that the test stops waits for the hand that moves it.
TEST(BoardClock, SleepersOnARunningClockFollowAChangeOfScaleOrMode) {
  RealClockAfter restore;
  ASSERT_TRUE(SetBoardClockScale(1.0));
  std::atomic<bool> woke{false};
  const int64_t start = BoardNowUs();
  std::thread sleeper([&] {
    BoardSleepUntilUs(start + 60'000'000);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(woke.load());
  ASSERT_TRUE(SetBoardClockScale(0.0001));  // the board minute left lasts 6 real ms from now
  EXPECT_TRUE(WaitUntil([&] { return woke.load(); }, 5000));
  sleeper.join();
  EXPECT_GE(BoardNowUs() - start, 60'000'000);

  woke = false;
  ASSERT_TRUE(SetBoardClockScale(0.5));
  const int64_t second = BoardNowUs() + 10'000'000;
  std::thread stopped([&] {
    BoardSleepUntilUs(second);  // 5 real seconds at this scale, unless the clock changes
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SetBoardClockManual(true);
  // Past the sleeper's look at the mode it waits for the hand.
  EXPECT_FALSE(WaitUntil([&] { return woke.load(); }, 1000));
  AdvanceBoardClock(second - BoardNowUs());
  EXPECT_TRUE(WaitUntil([&] { return woke.load(); }, 5000));
  stopped.join();
}
