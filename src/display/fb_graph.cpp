// Drawing primitives of the front panel: present, restore, lines, rectangles, pixel blocks, and the drawing lock.
#include "display/fb_graph.h"

#include <endian.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "record/works.h"
#include "platform/framebuffer_device.h"

namespace {

// Recursive: a thread composing a whole frame may call code that takes the lock again for a
// picture load or a text.
std::recursive_mutex g_drawLock;

// The last name given to a background; shared by every frame, so that no two contents share one.
std::atomic<uint64_t> g_lastBackgroundId{0};

uint8_t* Target(FrameBuffer* fb, int toBackground) {
  if (toBackground == 0) return fb->draw;
  fbBackgroundChanged(fb);
  return fb->background;
}

// Byte offset of pixel (x, y); 64-bit so that no coordinate can wrap it.
int64_t PixelOffset(const FrameBuffer* fb, int x, int y) {
  return int64_t{y} * fb->lineSize + int64_t{x} * fb->pixelSize;
}

// True when the whole pixel at this offset lies inside the frame.
bool InsideFrame(const FrameBuffer* fb, int64_t offset) {
  return offset >= 0 && offset + fb->pixelSize <= fb->memSize;
}

// Writes one pixel in the frame's encoding: 4 bytes b, g, r, 0; 2 bytes RGB565 little-endian;
// nothing for 1- and 3-byte pixels.
void PutPixel(uint8_t* p, uint32_t pixelSize, uint8_t r, uint8_t g, uint8_t b) {
  if (pixelSize == 4) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0;
  } else if (pixelSize == 2) {
    p[0] = static_cast<uint8_t>((((g >> 2) & 7) << 5) | (b >> 3));
    p[1] = static_cast<uint8_t>((r & 0xF8) | (g >> 5));
  }
}

void Plot(FrameBuffer* fb, uint8_t* frame, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  int64_t offset = PixelOffset(fb, x, y);
  if (InsideFrame(fb, offset)) PutPixel(frame + offset, fb->pixelSize, r, g, b);
}

}  // namespace

uint64_t fbBackgroundId(FrameBuffer* fb) {
  if (fb->backgroundId == 0) fbBackgroundChanged(fb);
  return fb->backgroundId;
}

void fbBackgroundChanged(FrameBuffer* fb) { fb->backgroundId = g_lastBackgroundId.fetch_add(1) + 1; }

void fbRealize(FrameBuffer* fb) { memcpy(fb->screen, fb->draw, fb->memSize); }

void fbSetBack(FrameBuffer* fb) { memcpy(fb->draw, fb->background, fb->memSize); }

void DrawHorizontalLine(int x0, int y, int x1, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb, int toBackground) {
  if (x1 <= x0 || (fb->pixelSize != 2 && fb->pixelSize != 4)) return;
  uint8_t* frame = Target(fb, toBackground);
  // Callers keep the row inside the frame, which is then filled without a check per pixel; a
  // pixel that would still fall outside it is skipped rather than written over other memory.
  const int64_t first = PixelOffset(fb, x0, y), last = PixelOffset(fb, x1 - 1, y);
  if (first >= 0 && InsideFrame(fb, last)) {
    uint8_t* p = frame + first;
    if (fb->pixelSize == 4) {
      const uint32_t pixel = htole32(b | uint32_t{g} << 8 | uint32_t{r} << 16);
      for (int x = x0; x < x1; ++x, p += 4) memcpy(p, &pixel, 4);
    } else {
      for (int x = x0; x < x1; ++x, p += fb->pixelSize) PutPixel(p, fb->pixelSize, r, g, b);
    }
    return;
  }
  for (int x = x0; x < x1; ++x) Plot(fb, frame, x, y, r, g, b);
}

void DrawLine(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb, int toBackground) {
  if ((x0 == x1 && y0 == y1) || (fb->pixelSize != 2 && fb->pixelSize != 4)) return;
  uint8_t* frame = Target(fb, toBackground);
  // Bresenham's integer line; 64-bit terms so that no distance on an int can overflow them.
  int64_t dx = std::llabs(int64_t{x1} - x0);
  int64_t dy = std::llabs(int64_t{y1} - y0);
  int sx = x1 > x0 ? 1 : -1;
  int sy = y1 > y0 ? 1 : -1;
  int x = x0;
  int y = y0;
  if (dy <= dx) {
    int64_t err = 2 * dy - dx;
    for (int64_t i = 0; i <= dx; ++i) {
      Plot(fb, frame, x, y, r, g, b);
      while (err >= 0) {
        y += sy;
        err -= 2 * dx;
      }
      x += sx;
      err += 2 * dy;
    }
  } else {
    int64_t err = 2 * dx - dy;
    for (int64_t i = 0; i <= dy; ++i) {
      Plot(fb, frame, x, y, r, g, b);
      while (err >= 0) {
        x += sx;
        err -= 2 * dy;
      }
      y += sy;
      err += 2 * dx;
    }
  }
}

void DrawRect(Works* works, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
  DrawRectOn(works->fbScreen, x0, y0, x1, y1, r, g, b);
}

void DrawRectOn(FrameBuffer* fb, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
  DrawLine(x0, y0, x0, y1, r, g, b, fb, 0);
  DrawLine(x1, y0, x1, y1, r, g, b, fb, 0);
  DrawHorizontalLine(x0, y0, x1, r, g, b, fb, 0);
  DrawHorizontalLine(x0, y1, x1, r, g, b, fb, 0);
}

void DrawVect(int x0, int y0, int x1, int y1, FrameBuffer* fb, int toBackground, const uint8_t* pixels, int topDown) {
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  uint8_t* frame = Target(fb, toBackground);
  const uint8_t* src = pixels;
  for (int row = 0; row < y1 - y0; ++row) {
    int y = topDown != 0 ? y0 + row : y1 - 1 - row;
    // A row wholly inside the frame is copied without a check per pixel.
    int64_t first = PixelOffset(fb, x0, y), last = PixelOffset(fb, x1 - 1, y);
    if (first >= 0 && last >= 0 && last + 4 <= fb->memSize) {
      uint8_t* p = frame + first;
      // Four source pixels are read as three words and split into four; the rest one by one.
      int x = x0;
      for (; x + 4 <= x1; x += 4, src += 12, p += 4 * fb->pixelSize) {
        uint32_t w[3];
        memcpy(w, src, 12);
        const uint32_t w0 = le32toh(w[0]), w1 = le32toh(w[1]), w2 = le32toh(w[2]);
        const uint32_t out[4] = {htole32(w0 & 0x00FFFFFFu), htole32((w0 >> 24) | (w1 & 0xFFFFu) << 8),
                                 htole32((w1 >> 16) | (w2 & 0xFFu) << 16), htole32(w2 >> 8)};
        memcpy(p, &out[0], 4);
        memcpy(p + fb->pixelSize, &out[1], 4);
        memcpy(p + 2 * fb->pixelSize, &out[2], 4);
        memcpy(p + 3 * fb->pixelSize, &out[3], 4);
      }
      for (; x < x1; ++x, src += 3, p += fb->pixelSize) {
        const uint32_t pixel = htole32(src[0] | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16);
        memcpy(p, &pixel, 4);
      }
      continue;
    }
    for (int x = x0; x < x1; ++x, src += 3) {
      // Always a 4-byte pixel; one that would fall outside the frame is skipped.
      int64_t offset = PixelOffset(fb, x, y);
      if (offset < 0 || offset + 4 > fb->memSize) continue;
      uint8_t* p = frame + offset;
      p[0] = src[0];
      p[1] = src[1];
      p[2] = src[2];
      p[3] = 0;
    }
  }
}

void DrawLock() { g_drawLock.lock(); }

void DrawUnlock() { g_drawLock.unlock(); }
