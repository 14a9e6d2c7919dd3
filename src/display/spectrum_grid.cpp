// The layout of the spectrum views (grid, waterfall area and image) and the operating frequency above the spectrum.
#include "display/spectrum_grid.h"

#include <cstdio>
#include <cstdlib>

#include "core/globals.h"
#include "core/works.h"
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
float ThrValColor[17];

namespace {

// The area the spectrum views use: the full width and the rows above the parameter area.
constexpr int32_t kSpectrumWidth = 800;
constexpr int32_t kSpectrumHeight = 280;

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
  for (int i = 0; i <= 16; ++i) ThrValColor[i] = static_cast<float>(i * 6.25);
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
