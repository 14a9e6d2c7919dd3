// The layout of the spectrum views (grid, waterfall area and image), the grid with its labels and the trace, and the operating frequency above the spectrum.
#pragma once

#include <atomic>
#include <cstdint>

struct PlotEntry;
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
// The image is kept as a ring of rows: row 0 (the newest) is stored at waterfallNewest and row k
// at (waterfallNewest + k) modulo h_waterfall, so that a scroll moves one index, not the image.
extern uint8_t* vectWaterfall;
extern int32_t size_waterfall;
extern int32_t waterfallNewest;
extern float ThrValColor[17];  // waterfall colour thresholds in percent

// Computes the layout for the waterfall setting in force (bit 0 of SpectrumFlags: shown, bit 1:
// above the spectrum); with the waterfall, a new black image.
void InitGrid(Works* works);

// The spectrum values the shown points take: point i is value *first + i, for i < the returned
// count. The full view (16 divisions) shows values 0 ... 853, the half view the central half
// from value 213; never more points than the spectrum holds.
int SpectrumPointRange(int* first);

// The screen position of spectrum point x with value y (dB) on a scale from bottomValue (the
// bottom grid line) to topValue (the top one); values outside the scale stick to those lines.
void CalculatePoint(double bottomValue, double topValue, double x, double y, float* px, float* py);

// Grid, dBm and kHz labels, the trace of the spectrum (values in dB, kSpectrumTracePoints of
// them, each raised by offset) and the frequency into the draw frame, on the scale of the plot
// entry the caller chose for the operating frequency. Nothing while an overlay screen is open.
// The caller holds the drawing lock.
void DrawGrid(Works* works, double offset, const PlotEntry& scale, const float* spectrum);

// Formats a frequency in Hz as the readout shows it ("7.100MHz", "999.999kHz", "500Hz"); an
// empty text for 0 or below.
void FormatFreqText(int32_t hz, char* out, int size);

// The operating frequency above the spectrum (font slot 4), orange in the spectrum views and
// black over the meters. The caller holds the drawing lock.
void DrawFreq(Works* works);
