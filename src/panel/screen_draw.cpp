// The text and fill helpers of the pages.
#include "panel/screen_draw.h"

#include <cstring>

#include "display/fb_graph.h"
#include "platform/framebuffer_device.h"
#include "display/ttf.h"

void PageText(FrameBuffer* fb, int slot, int x, int y, const char* text, Colour c) {
  putString(slot, x, y, text, c.r, c.g, c.b, fb);
}

void PageTextRight(FrameBuffer* fb, int slot, int right, int y, const char* text, Colour c) {
  putString(slot, right - getStringSpace(slot, text), y, text, c.r, c.g, c.b, fb);
}

void FillRows(FrameBuffer* fb, int x0, int x1, int y0, int y1, Colour c) {
  // Inside a frame of 4-byte pixels, each row is written whole (blue, green, red, 0 per pixel),
  // the pixels DrawHorizontalLine would plot one by one; anything else goes through it.
  bool inside = x0 >= 0 && x1 > x0 && static_cast<uint32_t>(x1) <= fb->width && y0 >= 0 && y1 >= y0 &&
                static_cast<uint32_t>(y1) < fb->height;
  if (fb->pixelSize != 4 || !inside) {
    for (int y = y0; y <= y1; ++y) DrawHorizontalLine(x0, y, x1, c.r, c.g, c.b, fb, 0);
    return;
  }
  const uint8_t pixel[4] = {c.b, c.g, c.r, 0};
  // The first row pixel by pixel; every later row is a copy of it.
  uint8_t* first = fb->draw + static_cast<size_t>(y0) * fb->lineSize + static_cast<size_t>(x0) * 4;
  uint8_t* p = first;
  for (int x = x0; x < x1; ++x, p += 4) memcpy(p, pixel, 4);
  const size_t bytes = static_cast<size_t>(x1 - x0) * 4;
  for (int y = y0 + 1; y <= y1; ++y) memcpy(first + static_cast<size_t>(y - y0) * fb->lineSize, first, bytes);
}
