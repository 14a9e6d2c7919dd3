// The board clock: real, scaled or hand-stepped monotonic time, and the sleeps and descriptor
// waits measured in it.
#include "platform/board_clock.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <poll.h>

namespace {

// A running clock (real time or scaled) is read and slept on without any lock: its segment is
// published as a sequence lock, so that a reader never waits for another thread and a sleeper
// is a plain timed sleep of its own thread. The mutex and the condition variable serve only the
// manual and stepping modes (tests), whose time moves when a thread moves it, and the writers.
struct ClockState {
  std::mutex mutex;                  // writers, and the sleepers of a manual clock
  std::condition_variable changed;   // scale, mode or manual time changed
  std::atomic<uint32_t> sequence{0};  // odd while a writer changes the fields below
  std::atomic<int64_t> realBaseNs{0};  // CLOCK_MONOTONIC at the start of the segment; 0 not yet
  std::atomic<int64_t> boardBaseUs{0};  // board time at realBaseNs
  std::atomic<double> scale{1.0};
  std::atomic<bool> manual{false};
  std::atomic<bool> stepping{false};  // manual, and moved forward by the sleepers themselves
  std::atomic<int64_t> manualUs{0};
  std::atomic<int> sleepers{0};       // threads inside a board sleep or descriptor wait
  uint64_t generation = 0;            // under mutex: bumped on every change, so sleepers look again
};

ClockState& State() {
  static ClockState state;
  return state;
}

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// One consistent reading of the clock's segment.
struct Segment {
  int64_t realBaseNs;
  int64_t boardBaseUs;
  double scale;
  bool manual;
  bool stepping;
  int64_t manualUs;
};

Segment ReadSegment(const ClockState& s) {
  for (;;) {
    uint32_t before = s.sequence.load();
    Segment seg{s.realBaseNs.load(), s.boardBaseUs.load(), s.scale.load(),
                s.manual.load(),     s.stepping.load(),    s.manualUs.load()};
    if ((before & 1) == 0 && s.sequence.load() == before) return seg;
  }
}

// Writers hold the mutex and change the fields between BeginWrite and EndWrite.
void BeginWrite(ClockState& s) { s.sequence.fetch_add(1); }
void EndWrite(ClockState& s) {
  s.sequence.fetch_add(1);
  ++s.generation;
  s.changed.notify_all();
}

int64_t BoardUsAt(const Segment& seg, int64_t realNs) {
  if (seg.manual) return seg.manualUs;
  int64_t realUs = (realNs - seg.realBaseNs) / 1000;
  return seg.boardBaseUs + static_cast<int64_t>(static_cast<double>(realUs) / seg.scale);
}

// The first reading starts the clock near 0.
Segment Started(ClockState& s) {
  Segment seg = ReadSegment(s);
  if (seg.realBaseNs != 0) return seg;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.realBaseNs.load() == 0) {
    BeginWrite(s);
    s.realBaseNs.store(MonotonicNs());
    EndWrite(s);
  }
  return ReadSegment(s);
}

int64_t NowOf(const Segment& seg) { return seg.manual ? seg.manualUs : BoardUsAt(seg, MonotonicNs()); }

// Under the mutex: starts a new segment at the current time, so that a change keeps the clock
// continuous, and sets its mode.
void Rebase(ClockState& s, double scale, bool manual, bool stepping) {
  Segment seg = ReadSegment(s);
  int64_t realNs = MonotonicNs();
  int64_t now = seg.realBaseNs == 0 ? 0 : seg.manual ? seg.manualUs : BoardUsAt(seg, realNs);
  BeginWrite(s);
  s.realBaseNs.store(realNs);
  s.boardBaseUs.store(now);
  s.manualUs.store(now);
  s.scale.store(scale);
  s.manual.store(manual);
  s.stepping.store(stepping);
  EndWrite(s);
}

// Under the mutex, on a stepping clock: moves board time forward to the deadline (never back).
void StepTo(ClockState& s, int64_t deadline) {
  if (deadline <= s.manualUs.load()) return;
  BeginWrite(s);
  s.manualUs.store(deadline);
  EndWrite(s);
}

// Counts a thread as waiting on the board clock while it lives.
struct SleeperMark {
  SleeperMark() { State().sleepers.fetch_add(1); }
  ~SleeperMark() { State().sleepers.fetch_sub(1); }
  SleeperMark(const SleeperMark&) = delete;
  SleeperMark& operator=(const SleeperMark&) = delete;
};

// A sleeper on a running clock looks at the clock's mode at least this often, so that a test
// that scales, stops or steps the clock meanwhile is followed within this much real time.
constexpr int64_t kModeLookNs = 500'000'000;

// Real nanoseconds a span of board time lasts on a running clock (at least the span, rounded up).
int64_t RealNsOf(const Segment& seg, int64_t boardUs) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(boardUs) * 1000.0 * seg.scale));
}

timespec TimespecOf(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// A sleep of a manual clock: until it has been advanced (or stepped) past the deadline, or it runs again.
// Returns true when the deadline is reached.
bool ManualSleep(ClockState& s, int64_t deadline) {
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    Segment seg = ReadSegment(s);
    if (!seg.manual) return false;
    if (seg.manualUs >= deadline) return true;
    if (seg.stepping) {
      StepTo(s, deadline);
      return true;
    }
    uint64_t generation = s.generation;
    s.changed.wait(lock, [&] { return s.generation != generation; });
  }
}

}  // namespace

int64_t BoardNowUs() { return NowOf(Started(State())); }

int64_t BoardNowMs() { return BoardNowUs() / 1000; }

void BoardSleepUs(int64_t us) {
  if (us <= 0) return;
  BoardSleepUntilUs(BoardNowUs() + us);
}

void BoardSleepUntilUs(int64_t deadline) {
  ClockState& s = State();
  Segment seg = Started(s);
  if (NowOf(seg) >= deadline) return;
  SleeperMark waiting;
  for (;;) {
    if (seg.manual) {
      if (ManualSleep(s, deadline)) return;
    } else {
      // A plain timed sleep of this thread to the real time of the deadline, on the clock
      // itself (absolute), so that a late wake-up does not add to the next wait.
      int64_t realNs = MonotonicNs();
      if (BoardUsAt(seg, realNs) >= deadline) return;
      int64_t wakeNs = seg.realBaseNs + RealNsOf(seg, deadline - seg.boardBaseUs);
      if (wakeNs - realNs > kModeLookNs) wakeNs = realNs + kModeLookNs;
      timespec until = TimespecOf(wakeNs);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
      }
    }
    seg = ReadSegment(s);
    if (NowOf(seg) >= deadline) return;
  }
}

void BoardSleepMs(int64_t ms) { BoardSleepUs(ms * 1000); }

int BoardPollFd(int fd, short events, int64_t timeoutMs, short* revents) {
  ClockState& s = State();
  SleeperMark waiting;
  const int64_t deadline = timeoutMs < 0 ? -1 : BoardNowUs() + timeoutMs * 1000;
  for (;;) {
    timespec wait{};
    timespec* waitPtr = nullptr;
    Segment seg = ReadSegment(s);
    if (deadline >= 0) {
      int64_t left = deadline - NowOf(seg);
      if (left < 0) left = 0;
      // A manual clock does not move while we wait: look again every real millisecond. A
      // stepping clock only looks.
      int64_t realNs = seg.stepping ? 0 : seg.manual ? (left > 0 ? 1'000'000 : 0) : RealNsOf(seg, left);
      wait = TimespecOf(realNs);
      waitPtr = &wait;
    }
    pollfd p{fd, events, 0};
    int r = ppoll(&p, 1, waitPtr, nullptr);
    if (r > 0) {
      if (revents != nullptr) *revents = p.revents;
      return r;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0 && seg.stepping) {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.stepping.load()) StepTo(s, deadline);
    }
    if (deadline >= 0 && BoardNowUs() >= deadline) return 0;
  }
}

bool SetBoardClockScale(double scale) {
  if (!(scale > 0.0 && scale <= 10.0)) return false;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Rebase(s, scale, false, false);
  return true;
}

double BoardClockScale() { return State().scale.load(); }

void SetBoardClockManual(bool manual) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Rebase(s, s.scale.load(), manual, false);
}

void SetBoardClockStepping(bool stepping) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Rebase(s, s.scale.load(), stepping, stepping);
}

bool BoardClockIsManual() { return State().manual.load(); }

int BoardClockSleepers() { return State().sleepers.load(); }

void AdvanceBoardClock(int64_t us) {
  if (us <= 0) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.manual.load()) return;
  BeginWrite(s);
  s.manualUs.store(s.manualUs.load() + us);
  EndWrite(s);
}
