// The board's wall-clock time (time stamps of CW events and heartbeats, dates in the log and on
// the screen): the real-time clock on the board, the board clock's own view of it elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

// Where wall time comes from. On the board it is the real-time clock. On the simulated board
// and in tests it is the real time at which the board clock started plus the board time since
// then, so that a scaled or hand-stepped board clock moves wall time with it and the time
// stamps of one run agree with its waits.
enum class WallClock { Real, Board };
// The installed board's wall clock, and (tests) a change of it.
WallClock InstalledWallClock();
void SetWallClock(WallClock clock);

struct WallTime {
  int64_t sec = 0;   // seconds since 1970-01-01 UTC
  int32_t usec = 0;  // 0 ... 999999
};

WallTime BoardWallTime();
// The same in microseconds since 1970-01-01 UTC.
int64_t BoardWallTimeUs();

// Writes a time (seconds since 1970) as local time in strftime's format into out (NUL-ended,
// cut to size); "" when the time cannot be converted. Returns the length written.
size_t FormatLocalTime(int64_t sec, const char* format, char* out, size_t size);
// The board's wall time now, formatted as FormatLocalTime does.
size_t FormatBoardLocalTime(const char* format, char* out, size_t size);
