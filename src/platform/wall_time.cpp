// The board's wall-clock time: the real-time clock on the board, the board clock's view of it elsewhere.
#include "platform/wall_time.h"

#include <ctime>

#include "platform/board_clock.h"

namespace {

int64_t RealUs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// The real time at board time 0, taken once at the first use.
int64_t BoardEpochUs() {
  static const int64_t epoch = RealUs() - BoardNowUs();
  return epoch;
}

}  // namespace

int64_t BoardWallTimeUs() {
  if (InstalledWallClock() == WallClock::Real) return RealUs();
  return BoardEpochUs() + BoardNowUs();
}

WallTime BoardWallTime() {
  int64_t us = BoardWallTimeUs();
  WallTime t;
  t.sec = us / 1000000;
  t.usec = static_cast<int32_t>(us % 1000000);
  return t;
}

size_t FormatLocalTime(int64_t sec, const char* format, char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  time_t when = static_cast<time_t>(sec);
  tm local{};
  if (localtime_r(&when, &local) == nullptr) return 0;
  size_t n = strftime(out, size, format, &local);
  if (n == 0) out[0] = '\0';
  return n;
}

size_t FormatBoardLocalTime(const char* format, char* out, size_t size) {
  return FormatLocalTime(BoardWallTime().sec, format, out, size);
}
