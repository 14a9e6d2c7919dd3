// The colours, font slots and small text and fill helpers shared by the pages and the soft-key bar.
#pragma once

#include <cstdint>

struct FrameBuffer;

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kOrange{250, 150, 0};
constexpr Colour kWhite{250, 250, 250};
constexpr Colour kFullWhite{255, 255, 255};
constexpr Colour kCyan{0, 200, 255};
constexpr Colour kRed{255, 0, 0};

// Font slots of the pages.
constexpr int kSlotBold24 = 0;
constexpr int kSlotRegular22 = 1;
constexpr int kSlotRegular14 = 6;
constexpr int kSlotOblique24 = 7;
constexpr int kSlotRegular20 = 8;
constexpr int kSlotRegular18 = 10;
constexpr int kSlotBold21 = 11;

// Text with its first glyph at x and its baseline on y.
void PageText(FrameBuffer* fb, int slot, int x, int y, const char* text, Colour c);
// Text that ends at column right.
void PageTextRight(FrameBuffer* fb, int slot, int right, int y, const char* text, Colour c);
// Fills columns x0 <= x < x1 of rows y0..y1 (both included).
void FillRows(FrameBuffer* fb, int x0, int x1, int y0, int y1, Colour c);
