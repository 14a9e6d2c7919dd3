// The work screen's two analog meters: needle angles and end points, peak hold, value texts.
#pragma once

#include <cstddef>

struct Works;

// Pivots of the two meters and the needle's length and side offset, in screen pixels.
constexpr int kMeter1X = 210, kMeter1Y = 260;
constexpr int kMeter2X = 590, kMeter2Y = 260;
constexpr int kNeedleLength = 200, kNeedleOffset = 15;

// Angle in radians of value v on a meter of n steps: 0 points 43 degrees left, n 43 degrees right.
float NeedleAngle(float value, int steps);

// End point of a needle of angle a from the pivot (cx, cy), truncated to whole pixels.
void NeedleTip(int cx, int cy, float angle, int* x, int* y);

// A power as the meters write it: "%02.01fW", or "%02.01fdBm" with dBm units ("---dBm" below 0 dBm).
void FormatPowerText(float watts, int powerUnits, char* out, size_t size);

// The meter values of one pass: both main needles, the peak needles when the peak channel is on
// (fed from the second pass on), and the two value texts, into works.
void UpdateMeters(Works* works, long pass);
