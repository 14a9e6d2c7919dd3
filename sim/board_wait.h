// Waiting on a condition variable for at most a span of board time.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/board_clock.h"

// Waits until done() holds or timeoutMs of board time have passed; lock holds the mutex that
// guards what done() reads and that the notifier of cv takes. Returns done(). On a scaled clock
// the real wait is the board span times the scale; a manual clock does not move while the waiter
// sleeps, so it looks at the clock again every real millisecond.
template <typename Done>
bool BoardWaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t timeoutMs, Done done) {
  const int64_t deadline = BoardNowUs() + std::max<int64_t>(timeoutMs, 0) * 1000;
  while (!done()) {
    int64_t left = deadline - BoardNowUs();
    if (left <= 0) return done();
    auto real = BoardClockIsManual()
                    ? std::chrono::microseconds(1000)
                    : std::chrono::microseconds(std::max<int64_t>(static_cast<int64_t>(left * BoardClockScale()), 1));
    cv.wait_for(lock, real);
  }
  return true;
}
