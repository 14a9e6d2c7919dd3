// The waterfall of the spectrum views: its colour scale and one new row per refresh in the ring of rows laid out by InitGrid.
#pragma once

#include <cstdint>

struct Works;

// The 17 colours of the waterfall scale, at the thresholds of ThrValColor.
extern const uint8_t ColorVect_R[17];
extern const uint8_t ColorVect_G[17];
extern const uint8_t ColorVect_B[17];

// The waterfall colour of a value in dB: WTminVal and below the first colour of the scale,
// WTmaxVal and above the last, in between interpolated between the two neighbouring colours.
void CalcColorThrMode(Works* works, uint8_t* r, uint8_t* g, uint8_t* b, double value);

// The scale labels, a new newest row from the spectrum (values in dB, kSpectrumTracePoints of
// them, each raised by offset) with the older rows moved one row on, and the image into the draw
// frame with the newest row at the top (WTscroll non-zero) or at the bottom. Nothing without an
// image of the current layout. The caller holds the drawing lock.
void DrawWaterfall(Works* works, double offset, const float* spectrum);
