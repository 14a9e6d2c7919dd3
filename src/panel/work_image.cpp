// The work screen's background picture, chosen by the layout and the amplifier model.
#include "panel/work_image.h"

#include <cstdio>

#include "record/setup_text.h"
#include "record/works.h"
#include "display/fb_graph.h"
#include "display/png_image.h"
#include "display/spectrum_grid.h"
#include "panel/labels.h"
#include "panel/panel_keys.h"

const char* WorkImageName(int viewType, uint8_t modelChar) {
  bool highPower = modelChar == '1';
  switch (viewType) {
    case 2: return highPower ? "img3b" : "img3";
    case 4:
    case 5: return "m5a";
    default: return highPower ? "img1b" : "img1";
  }
}

const char* StartPictureName(Works* w) { return w->ee2Byte1.load() == '1' ? "start120" : "start"; }

void SetWorkImg(Works* w) {
  DrawGuard guard;
  int view = w->ViewType.load();
  // The soft-key bar's label of VIEW on the work screen names the layout.
  if (w->screen.load() == Screen::Work) {
    char label[12];
    snprintf(label, sizeof label, "    %d", view);
    SetKeyLabel(Screen::Work, KeyNumber(WorkKey::View), 2, label);
  }
  if (view == 4 || view == 5) {
    bool full = view == 4;
    divX = full ? 16 : 8;
    w->SpanHz = full ? 160000 : 80000;
    xRangeEnd = full ? 854 : 427;
    w->SpectrumFlags |= 0x80;  // the spectrum layout is recomputed by the next pass
  }
  LoadBackgroundPicture(w, WorkImageName(view, w->ee2Byte1.load()));
  if (w->ModeWorkIdx.load() != 1 && w->setup != nullptr) w->setup->ExtIoEnable = '0';
}
