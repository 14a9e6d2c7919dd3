// The text and fill helpers of the pages.
#include "panel/screen_draw.h"

#include "display/fb_graph.h"
#include "display/ttf.h"

void PageText(FrameBuffer* fb, int slot, int x, int y, const char* text, Colour c) {
  putString(slot, x, y, text, c.r, c.g, c.b, fb);
}

void PageTextRight(FrameBuffer* fb, int slot, int right, int y, const char* text, Colour c) {
  putString(slot, right - getStringSpace(slot, text), y, text, c.r, c.g, c.b, fb);
}

void FillRows(FrameBuffer* fb, int x0, int x1, int y0, int y1, Colour c) {
  for (int y = y0; y <= y1; ++y) DrawHorizontalLine(x0, y, x1, c.r, c.g, c.b, fb, 0);
}
