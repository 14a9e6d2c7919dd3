// The transmit mark between the meters: a red block with "TX" while the amplifier transmits.
#include "record/works.h"
#include "panel/pages.h"
#include "panel/screen_draw.h"

void ViewStatusTX(Works* w) {
  if (w->ViewType.load() > 3 || w->ScreenFlags.load() != 0 || (w->ampState1.load() & 0x01) == 0) return;
  FillRows(w->fbScreen, 375, 430, 175, 209, Colour{250, 0, 0});
  PageText(w->fbScreen, kSlotRegular20, 390, 200, "TX", kFullWhite);
}
