// The board's monotonic clock: every wait, time-out and countdown of the controller and of the
// simulated board reads it, so that tests can run it faster than real time or step it by hand.
#pragma once

#include <cstdint>

// Monotonic board time in microseconds and milliseconds. It starts near 0 at the first use and
// never goes back, also across a change of scale or mode.
int64_t BoardNowUs();
int64_t BoardNowMs();

// Sleeps for a span of board time. On a scaled clock the real sleep is the span times the scale;
// on a manual clock it returns once the clock has been advanced past the deadline (or the clock
// is set back to running). Negative and zero spans return at once.
void BoardSleepUs(int64_t us);
void BoardSleepMs(int64_t ms);
// Sleeps until the board time reaches `deadlineUs` (a value of BoardNowUs).
void BoardSleepUntilUs(int64_t deadlineUs);

// Waits until the descriptor is ready for `events` (POLLIN, POLLOUT) or `timeoutMs` of board time
// has passed; a negative time-out waits without end. Returns what poll() returns: above 0 ready
// (revents in *revents when given), 0 timed out, -1 on an error other than an interruption.
int BoardPollFd(int fd, short events, int64_t timeoutMs, short* revents = nullptr);

// Runs the clock at a scale of real time: 1.0 is real time; 0.01 makes a board second last
// 10 real milliseconds. Values outside (0, 10] are refused (the scale stays). Also leaves the
// manual mode. Returns false when refused.
bool SetBoardClockScale(double scale);
double BoardClockScale();

// Manual mode: board time stands still and moves only by AdvanceBoardClock; sleepers wake when
// their deadline is passed. Leaving manual mode continues from the time reached.
void SetBoardClockManual(bool manual);
bool BoardClockIsManual();
void AdvanceBoardClock(int64_t us);

// Threads now waiting in a board sleep or descriptor wait. A test that drives a thread on a
// manual clock advances the clock once that thread has gone back to waiting, so that each step
// falls into one known wait.
int BoardClockSleepers();

// Stepping mode: a manual clock that its sleepers move themselves. A sleep sets board time
// forward to its deadline and returns at once; a descriptor wait that finds nothing ready does
// the same with its time-out. For a single thread that runs against simulated time (the tuning
// report, the search's own tests), where nobody else would advance the clock. Leaving it, or
// SetBoardClockScale, continues from the time reached; SetBoardClockManual(true) keeps the
// clock manual without the stepping.
void SetBoardClockStepping(bool stepping);
