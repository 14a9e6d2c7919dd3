// The layout of the spectrum views (grid, waterfall area and image), the grid with its labels and the trace, and the operating frequency above the spectrum.
#include "display/spectrum_grid.h"

#include <cstdio>
#include <cstdlib>

#include "record/globals.h"
#include "record/works.h"
#include "display/fb_graph.h"
#include "display/ttf.h"
#include "platform/log.h"

std::atomic<int32_t> divX{16}, divY{10};
std::atomic<int32_t> xRangeStart{0}, xRangeEnd{854};
std::atomic<int32_t> borderLeft{70}, borderRight{40}, borderTop{60}, borderBottom{50};
// Until the first InitGrid, the start-up layout (16 x 10 divisions, no waterfall).
std::atomic<int32_t> r_x{43}, bound_left{70}, bound_right{758};
std::atomic<int32_t> graphH{170}, graph_Start{60}, b_top{60}, r_y{17}, b_bottom{230};
std::atomic<int32_t> waterfall_Start{0}, w_waterfall{0}, h_waterfall{0};
uint8_t* vectWaterfall = nullptr;
int32_t size_waterfall = 0;
int32_t waterfallNewest = 0;
float ThrValColor[17] = {0,    6.25f, 12.5f, 18.75f, 25,    31.25f, 37.5f, 43.75f, 50,
                         56.25f, 62.5f, 68.75f, 75,   81.25f, 87.5f, 93.75f, 100};

namespace {

// The area the spectrum views use: the full width and the rows above the parameter area.
constexpr int32_t kSpectrumWidth = 800;
constexpr int32_t kSpectrumHeight = 280;

// Font slot and colours of the grid.
constexpr int kSlotLabel = 6;
constexpr int kLabelGrey = 180;
constexpr uint8_t kGridGrey = 120;
constexpr uint8_t kTraceWhite = 255;

// The first value the half view shows: the central half of the spectrum.
constexpr int kHalfViewFirst = 213;

// The dB labels at the left of the horizontal lines and the kHz offsets below the vertical ones.
void DrawGridLines(Works* w, int32_t topValue, int32_t perDivision) {
  FrameBuffer* fb = w->fbScreen;
  int left = bound_left, right = bound_right, top = b_top, bottom = b_bottom, rowStep = r_y, columnStep = r_x;
  int rows = divY, columns = divX;
  bool waterfall = (w->SpectrumFlags.load() & 1) != 0;
  char text[16];
  putString(kSlotLabel, left - 35, borderTop - 15, "dBm", kLabelGrey, kLabelGrey, kLabelGrey, fb);
  for (int i = 0; i <= rows; ++i) {
    int y = top + rowStep * i;
    DrawHorizontalLine(left, y, right + 1, kGridGrey, kGridGrey, kGridGrey, fb, 0);
    // With the waterfall the rows are close: only every other one is labelled.
    if (waterfall && i % 2 != 0) continue;
    snprintf(text, sizeof text, "%d", topValue - i * perDivision);
    putString(kSlotLabel, left - 35, y + 6, text, kLabelGrey, kLabelGrey, kLabelGrey, fb);
  }
  int halfSpanKHz = w->SpanHz.load() / 2000;
  for (int i = 0; i <= columns; ++i) {
    int x = left + columnStep * i;
    DrawLine(x, top, x, bottom, kGridGrey, kGridGrey, kGridGrey, fb, 0);
    if (i == 0 || i == columns) continue;
    int t = 10 * i - halfSpanKHz;
    snprintf(text, sizeof text, t > 0 ? "+%d" : "%d", t);
    putString(kSlotLabel, t == 0 ? x : x - 10, bottom + 13, text, kLabelGrey, kLabelGrey, kLabelGrey, fb);
  }
}

}  // namespace

void InitGrid(Works* w) {
  SchermoWidth = kSpectrumWidth;
  SchermoHeight = kSpectrumHeight;
  borderLeft = 70;
  borderRight = 40;
  borderTop = 60;
  int32_t columns = divX.load() > 0 ? divX.load() : 1;
  int32_t rows = divY.load() > 0 ? divY.load() : 1;
  r_x = (kSpectrumWidth - borderLeft - borderRight) / columns;
  bound_left = borderLeft.load();
  bound_right = r_x * columns + borderLeft;

  uint8_t flags = w->SpectrumFlags.load();
  if ((flags & 1) == 0) {
    borderBottom = 50;
    graphH = kSpectrumHeight - borderTop - borderBottom;
    graph_Start = borderTop.load();
    b_top = graph_Start.load();
    r_y = graphH / rows;
    b_bottom = r_y * rows + b_top;
    return;
  }
  borderBottom = 30;
  graphH = (kSpectrumHeight - borderTop - borderBottom) / 2 - 10;
  bool above = (flags & 2) != 0;
  if (above) {
    waterfall_Start = 60;
    graph_Start = waterfall_Start + graphH + 2;
  } else {
    graph_Start = 60;
    waterfall_Start = graph_Start + graphH + 15;
  }
  w_waterfall = bound_right - borderLeft;
  b_top = graph_Start.load();
  r_y = graphH / rows;
  b_bottom = r_y * rows + b_top;
  h_waterfall = above ? b_bottom - graph_Start : graphH.load();

  size_waterfall = w_waterfall * h_waterfall * 3;
  free(vectWaterfall);
  vectWaterfall = static_cast<uint8_t*>(calloc(static_cast<size_t>(size_waterfall), 1));
  if (vectWaterfall == nullptr) {
    // The spectrum goes on without its waterfall until the next layout.
    LogProgress(" _____________Waterfall Memora Esaurita!!!!\n");
    size_waterfall = 0;
    return;
  }
  waterfallNewest = 0;
  for (int i = 0; i <= 16; ++i) ThrValColor[i] = static_cast<float>(i * 6.25);
}

int SpectrumPointRange(int* first) {
  *first = divX.load() == 16 ? 0 : kHalfViewFirst;
  int points = xRangeEnd - xRangeStart;
  if (points > kSpectrumTracePoints - *first) points = kSpectrumTracePoints - *first;
  return points < 0 ? 0 : points;
}

void CalculatePoint(double bottomValue, double topValue, double x, double y, float* px, float* py) {
  double start = xRangeStart, end = xRangeEnd;
  double width = end > start ? end - start : 1;
  *px = static_cast<float>(bound_left + (x - start) / width * (bound_right - borderLeft));
  double top = b_top, bottom = b_bottom;
  // A scale of no height puts every value on the bottom line; a value that is not a number on
  // the top one, as any value above the scale.
  double row = topValue != bottomValue ? bottom - (y - bottomValue) / (topValue - bottomValue) * (bottom - top) : bottom;
  if (!(row > top)) row = top;
  if (row > bottom) row = bottom;
  *py = static_cast<float>(row);
}

void DrawGrid(Works* w, double offset, const PlotEntry& scale, const float* spectrum) {
  if (w->ScreenFlags.load() != 0) return;
  int32_t perDivision = scale.PointDivPlot.load();
  int32_t bottomValue = scale.RefLevelPlot.load() - scale.RefPosPlot.load() * perDivision;
  int32_t topValue = bottomValue + divY * perDivision;
  DrawGridLines(w, topValue, perDivision);

  int first = 0;
  int points = SpectrumPointRange(&first);
  FrameBuffer* fb = w->fbScreen;
  int lastX = 0, lastY = 0;
  for (int i = 0; i < points; ++i) {
    float px = 0, py = 0;
    CalculatePoint(bottomValue, topValue, i, spectrum[first + i] + offset, &px, &py);
    int x = static_cast<int>(px), y = static_cast<int>(py);
    if (i > 0) DrawLine(lastX, lastY, x, y, kTraceWhite, kTraceWhite, kTraceWhite, fb, 0);
    lastX = x;
    lastY = y;
  }
  DrawFreq(w);
}

void FormatFreqText(int32_t hz, char* out, int size) {
  double f = hz;
  if (hz <= 0)
    snprintf(out, static_cast<size_t>(size), "%s", "");
  else if (hz < 1000)
    snprintf(out, static_cast<size_t>(size), "%.00fHz", f);
  else if (hz < 1000000)
    snprintf(out, static_cast<size_t>(size), "%.03fkHz", f / 1000);
  else
    snprintf(out, static_cast<size_t>(size), "%.03fMHz", f / 1000000);
}

void DrawFreq(Works* w) {
  char text[32];
  FormatFreqText(w->freqHz.load(), text, sizeof text);
  if (text[0] == '\0') return;
  int x = (bound_right - bound_left) / 2 + bound_left - 75;
  int y = borderTop - r_y / 2;
  bool spectrum = w->ViewType.load() > 3;
  putString(4, x, y, text, spectrum ? 250 : 0, spectrum ? 150 : 0, 0, w->fbScreen);
}
