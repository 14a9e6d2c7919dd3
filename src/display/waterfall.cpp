// The waterfall of the spectrum views: its colour scale and one new row per refresh in the ring of rows laid out by InitGrid.
#include "display/waterfall.h"

#include <cstdio>

#include "record/works.h"
#include "display/fb_graph.h"
#include "display/spectrum_grid.h"
#include "display/ttf.h"

const uint8_t ColorVect_R[17] = {0, 0, 0, 0, 2, 7, 59, 139, 219, 238, 253, 252, 250, 243, 250, 255, 255};
const uint8_t ColorVect_G[17] = {0, 18, 57, 84, 111, 136, 167, 196, 213, 208, 175, 116, 36, 28, 99, 184, 255};
const uint8_t ColorVect_B[17] = {0, 96, 146, 193, 222, 183, 73, 16, 3, 8, 19, 31, 57, 80, 114, 161, 255};

namespace {

constexpr int kSlotLabel = 6;
constexpr int kLabelGrey = 180;

// The channel at p percent between entries i and i + 1 of the scale, truncated.
uint8_t Between(const uint8_t* channel, int i, double p) {
  double slope = (channel[i + 1] - channel[i]) / static_cast<double>(ThrValColor[i + 1] - ThrValColor[i]);
  return static_cast<uint8_t>(channel[i] + slope * (p - ThrValColor[i]));
}

// A pixel of the row (blue, green, red).
void SetPixel(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  p[0] = b;
  p[1] = g;
  p[2] = r;
}

// Builds the newest row: each point's colour at its column, the columns a point skips blended
// from the left towards the new colour, a column two points share in the colour of the larger
// value, and after the last point its colour to the end of the row.
void BuildRow(Works* w, uint8_t* row, int width, double offset, const float* spectrum) {
  int first = 0;
  int points = SpectrumPointRange(&first);
  int column = -1;
  double lastValue = 0;
  uint8_t r = 0, g = 0, b = 0;
  for (int i = 0; i < points; ++i) {
    double value = spectrum[first + i] + offset;
    float px = 0, py = 0;
    CalculatePoint(0, 1, i, 0, &px, &py);
    int c = static_cast<int>(px - borderLeft);
    if (c < 0) c = 0;
    if (c >= width) c = width - 1;
    CalcColorThrMode(w, &r, &g, &b, value);
    if (column < 0) {
      for (int x = 0; x <= c; ++x) SetPixel(row + x * 3, r, g, b);
    } else if (c > column + 1) {
      for (int x = column + 1; x < c; ++x) {
        const uint8_t* left = row + (x - 1) * 3;
        uint8_t* p = row + x * 3;
        SetPixel(p, static_cast<uint8_t>((left[2] + r) / 2), static_cast<uint8_t>((left[1] + g) / 2),
                 static_cast<uint8_t>((left[0] + b) / 2));
      }
      SetPixel(row + c * 3, r, g, b);
    } else if (c == column + 1 || value > lastValue) {
      SetPixel(row + c * 3, r, g, b);
    }
    if (c > column) column = c;
    lastValue = value;
  }
  // Without any point the row is black.
  for (int x = column + 1; x < width; ++x) SetPixel(row + x * 3, r, g, b);
}

}  // namespace

void CalcColorThrMode(Works* w, uint8_t* r, uint8_t* g, uint8_t* b, double value) {
  double low = w->WTminVal.load(), high = w->WTmaxVal.load();
  // A scale of no width splits at its one value.
  double p = high != low ? (value - low) * 100 / (high - low) : (value >= low ? 100 : 0);
  int i = 0;
  if (p >= 100) {
    i = 16;
  } else if (p > 0) {
    // The thresholds step by 6.25 %: start at the step of p and settle on the table.
    i = p / 6.25 < 15 ? static_cast<int>(p / 6.25) : 15;
    while (i > 0 && p < ThrValColor[i]) --i;
    while (i < 15 && p >= ThrValColor[i + 1]) ++i;
    *r = Between(ColorVect_R, i, p);
    *g = Between(ColorVect_G, i, p);
    *b = Between(ColorVect_B, i, p);
    return;
  }
  // At or below the bottom of the scale (or a value that is not a number) the first colour.
  *r = ColorVect_R[i];
  *g = ColorVect_G[i];
  *b = ColorVect_B[i];
}

void DrawWaterfall(Works* w, double offset, const float* spectrum) {
  int width = w_waterfall, height = h_waterfall;
  if (vectWaterfall == nullptr || width <= 0 || height <= 0 || size_waterfall != width * height * 3) return;
  FrameBuffer* fb = w->fbScreen;
  int top = waterfall_Start, left = borderLeft, right = bound_right;
  char text[16];
  snprintf(text, sizeof text, "%d", static_cast<int>(w->WTmaxVal.load()));
  putString(kSlotLabel, bound_left - 35, top + 15, text, kLabelGrey, kLabelGrey, kLabelGrey, fb);
  snprintf(text, sizeof text, "%d", static_cast<int>(w->WTminVal.load()));
  putString(kSlotLabel, bound_left - 35, top + graphH - 10, text, kLabelGrey, kLabelGrey, kLabelGrey, fb);

  // One row on: the oldest row's storage becomes the newest row.
  int newest = waterfallNewest = (waterfallNewest + height - 1) % height;
  BuildRow(w, vectWaterfall + newest * width * 3, width, offset, spectrum);

  // Rows 0 ... height - newest - 1 lie from the newest row's storage to the end of the image,
  // the older ones from its start: two blocks, each in the row order of the scroll direction.
  const uint8_t* newer = vectWaterfall + newest * width * 3;
  int newerRows = height - newest;
  if (w->WTscroll.load() != 0) {
    DrawVect(left, top, right, top + newerRows, fb, 0, newer, 1);
    if (newest > 0) DrawVect(left, top + newerRows, right, top + height, fb, 0, vectWaterfall, 1);
  } else {
    int bottom = top + height;
    DrawVect(left, bottom - newerRows, right, bottom, fb, 0, newer, 0);
    if (newest > 0) DrawVect(left, top, right, top + newest, fb, 0, vectWaterfall, 0);
  }
}
