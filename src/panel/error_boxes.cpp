// The error boxes over the soft-key bar: the newest six listed errors, the oldest of them on the right.
#include <cstdio>

#include "amplifier/error_list.h"
#include "record/works.h"
#include "display/fb_graph.h"
#include "panel/pages.h"
#include "panel/screen_draw.h"

namespace {

// Indexed together with kBoxX1: box 0 spans 665 to 795 at the right edge, and higher indexes move
// left.
constexpr int kBoxX0[6] = {665, 532, 399, 266, 133, 5};
constexpr int kBoxX1[6] = {795, 662, 529, 396, 263, 130};
constexpr Colour kAlarm{255, 30, 0};

}  // namespace

void DrawTastoErrore(Works* w, int x0, int x1, int slot) {
  int32_t codes[kErrorCodes];
  int n = CopyErrorList(w, codes);
  // The list is copied afresh here, so slot is checked against this copy's count; a slot beyond it
  // draws nothing.
  if (slot < 0 || slot >= n || codes[slot] < 0 || codes[slot] > kErrorCodes) return;
  ErrorDescriptor d = CopyErrorDescriptor(w, codes[slot]);
  FrameBuffer* fb = w->fbScreen;
  FillRows(fb, x0, x1, 370, 414, (d.level & 0x01) != 0 ? kAlarm : kOrange);
  DrawRect(w, x0, 370, x1, 415, kFullWhite.r, kFullWhite.g, kFullWhite.b);
  PageText(fb, kSlotRegular18, x0 + 4, 390, d.line1, kFullWhite);
  PageText(fb, kSlotRegular18, x0 + 4, 410, d.line2, kFullWhite);
}

void DrawError(Works* w) {
  // Any flag set, such as bit 0 for the info page, suppresses the boxes.
  if (w->ScreenFlags.load() != 0) return;
  int32_t codes[kErrorCodes];
  int n = CopyErrorList(w, codes);
  if (n <= 0) return;
  // With n = 8, first is 2 and slots 2..7 fill boxes 0..5, so i stays inside the coordinate
  // arrays.
  int first = n > 6 ? n - 6 : 0;
  for (int i = 0; first + i < n; ++i) DrawTastoErrore(w, kBoxX0[i], kBoxX1[i], first + i);
}
