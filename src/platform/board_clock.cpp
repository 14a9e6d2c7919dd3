// The board clock: real, scaled or hand-stepped monotonic time, and the sleeps and descriptor
// waits measured in it.
#include "platform/board_clock.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <poll.h>

namespace {

using Real = std::chrono::steady_clock;

struct ClockState {
  std::mutex mutex;
  std::condition_variable changed;  // scale, mode or manual time changed
  Real::time_point realBase = Real::now();
  int64_t boardBaseUs = 0;  // board time at realBase
  double scale = 1.0;
  bool manual = false;
  bool stepping = false;  // manual, and moved forward by the sleepers themselves
  int64_t manualUs = 0;
  int sleepers = 0;  // threads inside a board sleep or descriptor wait
  uint64_t generation = 0;  // bumped on every change, so sleepers recompute their deadline
};

ClockState& State() {
  static ClockState state;
  return state;
}

int64_t NowLocked(const ClockState& s) {
  if (s.manual) return s.manualUs;
  auto realUs = std::chrono::duration_cast<std::chrono::microseconds>(Real::now() - s.realBase).count();
  return s.boardBaseUs + static_cast<int64_t>(static_cast<double>(realUs) / s.scale);
}

// Starts a new segment of the clock at the current time, so that a change keeps it continuous.
void RebaseLocked(ClockState& s) {
  int64_t now = NowLocked(s);
  s.realBase = Real::now();
  s.boardBaseUs = now;
  s.manualUs = now;
  ++s.generation;
}

// On a stepping clock: moves board time forward to the deadline (never back).
void StepToLocked(ClockState& s, int64_t deadline) {
  if (deadline <= s.manualUs) return;
  s.manualUs = deadline;
  ++s.generation;
  s.changed.notify_all();
}

// Counts a thread as waiting on the board clock while it lives.
struct SleeperMark {
  SleeperMark() {
    std::lock_guard<std::mutex> lock(State().mutex);
    ++State().sleepers;
  }
  ~SleeperMark() {
    std::lock_guard<std::mutex> lock(State().mutex);
    --State().sleepers;
  }
  SleeperMark(const SleeperMark&) = delete;
  SleeperMark& operator=(const SleeperMark&) = delete;
};

// Real time that a span of board time lasts on the running clock.
std::chrono::nanoseconds RealSpan(const ClockState& s, int64_t boardUs) {
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(boardUs) * 1000.0 * s.scale));
}

}  // namespace

int64_t BoardNowUs() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return NowLocked(s);
}

int64_t BoardNowMs() { return BoardNowUs() / 1000; }

void BoardSleepUs(int64_t us) {
  if (us <= 0) return;
  BoardSleepUntilUs(BoardNowUs() + us);
}

void BoardSleepUntilUs(int64_t deadline) {
  ClockState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (NowLocked(s) >= deadline) return;
  ++s.sleepers;
  for (;;) {
    int64_t now = NowLocked(s);
    if (now >= deadline) break;
    if (s.stepping) {
      StepToLocked(s, deadline);
      break;
    }
    uint64_t generation = s.generation;
    if (s.manual) {
      s.changed.wait(lock, [&] { return s.generation != generation; });
    } else {
      s.changed.wait_for(lock, RealSpan(s, deadline - now), [&] { return s.generation != generation; });
    }
  }
  --s.sleepers;
}

void BoardSleepMs(int64_t ms) { BoardSleepUs(ms * 1000); }

int BoardPollFd(int fd, short events, int64_t timeoutMs, short* revents) {
  SleeperMark waiting;
  const int64_t deadline = timeoutMs < 0 ? -1 : BoardNowUs() + timeoutMs * 1000;
  for (;;) {
    timespec wait{};
    timespec* waitPtr = nullptr;
    bool stepping = false;
    if (deadline >= 0) {
      int64_t left = deadline - BoardNowUs();
      if (left < 0) left = 0;
      std::chrono::nanoseconds real{};
      {
        ClockState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        stepping = s.stepping;
        // A manual clock does not move while we wait: look again every real millisecond. A
        // stepping clock only looks.
        if (stepping) {
          real = std::chrono::nanoseconds(0);
        } else {
          real = s.manual ? std::chrono::milliseconds(left > 0 ? 1 : 0) : RealSpan(s, left);
        }
      }
      wait.tv_sec = static_cast<time_t>(real.count() / 1000000000);
      wait.tv_nsec = static_cast<long>(real.count() % 1000000000);
      waitPtr = &wait;
    }
    pollfd p{fd, events, 0};
    int r = ppoll(&p, 1, waitPtr, nullptr);
    if (r > 0) {
      if (revents != nullptr) *revents = p.revents;
      return r;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0 && stepping) {
      ClockState& s = State();
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.stepping) StepToLocked(s, deadline);
    }
    if (deadline >= 0 && BoardNowUs() >= deadline) return 0;
  }
}

bool SetBoardClockScale(double scale) {
  if (!(scale > 0.0 && scale <= 10.0)) return false;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  RebaseLocked(s);
  s.scale = scale;
  s.manual = false;
  s.stepping = false;
  s.changed.notify_all();
  return true;
}

double BoardClockScale() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.scale;
}

void SetBoardClockManual(bool manual) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  RebaseLocked(s);
  s.manual = manual;
  s.stepping = false;
  s.changed.notify_all();
}

void SetBoardClockStepping(bool stepping) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  RebaseLocked(s);
  s.manual = stepping;
  s.stepping = stepping;
  s.changed.notify_all();
}

bool BoardClockIsManual() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.manual;
}

int BoardClockSleepers() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.sleepers;
}

void AdvanceBoardClock(int64_t us) {
  if (us <= 0) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.manual) return;
  s.manualUs += us;
  ++s.generation;
  s.changed.notify_all();
}
