// The layout of the spectrum views (grid, waterfall area and image) and the operating frequency above the spectrum.
#pragma once

#include <atomic>
#include <cstdint>

struct Works;

// Layout of the spectrum area in screen pixels, computed by InitGrid. divX, divY, xRangeStart
// and xRangeEnd are set before a layout (start-up and the screen selection), the others by
// InitGrid; all are read by the drawing of the spectrum views on the supervisor thread.
extern std::atomic<int32_t> divX, divY;              // vertical and horizontal grid divisions
extern std::atomic<int32_t> xRangeStart, xRangeEnd;  // spectrum points shown
extern std::atomic<int32_t> borderLeft, borderRight, borderTop, borderBottom;
extern std::atomic<int32_t> r_x, bound_left, bound_right;
extern std::atomic<int32_t> graphH, graph_Start, b_top, r_y, b_bottom;
extern std::atomic<int32_t> waterfall_Start, w_waterfall, h_waterfall;
// The waterfall image: w_waterfall x h_waterfall pixels of 3 bytes (blue, green, red), row 0 the
// newest; null without waterfall or after a failed allocation. Owned by the supervisor thread.
extern uint8_t* vectWaterfall;
extern int32_t size_waterfall;
extern float ThrValColor[17];  // waterfall colour thresholds in percent

// Computes the layout for the waterfall setting in force (bit 0 of SpectrumFlags: shown, bit 1:
// above the spectrum); with the waterfall, a new black image.
void InitGrid(Works* works);

// Formats a frequency in Hz as the readout shows it ("7.100MHz", "999.999kHz", "500Hz"); an
// empty text for 0 or below.
void FormatFreqText(int32_t hz, char* out, int size);

// The operating frequency above the spectrum (font slot 4), orange in the spectrum views and
// black over the meters. The caller holds the drawing lock.
void DrawFreq(Works* works);
