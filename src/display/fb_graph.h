// Drawing primitives of the front panel: present, restore, lines, rectangles, pixel blocks, and the drawing lock.
#pragma once

#include <cstdint>

struct FrameBuffer;
struct Works;

// Present: copies the draw frame to the screen. The only way anything reaches the screen.
void fbRealize(FrameBuffer* fb);

// Restore: copies the background frame to the draw frame, wiping everything drawn since.
void fbSetBack(FrameBuffer* fb);

// The name of the background frame's current content: never 0, and never the name of any
// other content, of this frame or another. Whatever is kept drawn into the background (the
// soft-key bar) is drawn again once the name has changed.
uint64_t fbBackgroundId(FrameBuffer* fb);

// Gives the background a new name. The primitives below mark every write into the background,
// and so does the picture loader; code that writes it by any other means must call this.
void fbBackgroundChanged(FrameBuffer* fb);

// Pixels x0 <= x < x1 of row y (x1 itself is not drawn; x1 <= x0 draws nothing). Callers keep
// the row inside the screen; a pixel whose bytes would still fall outside the frame is skipped.
// toBackground 0 draws into draw, else into background. 1- and 3-byte pixels are not written.
void DrawHorizontalLine(int x0, int y, int x1, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb, int toBackground);

// A straight line with both end points (Bresenham); coinciding ends draw nothing. A point is
// placed by its byte offset alone (past the right edge it lands on the next row); one whose pixel
// would lie outside the frame is skipped.
void DrawLine(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb, int toBackground);

// The outline of a rectangle into the draw frame of works->fbScreen.
void DrawRect(Works* works, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b);
// The same outline into fb's draw frame.
void DrawRectOn(FrameBuffer* fb, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b);

// Copies a block of packed 3-byte pixels (blue, green, red) into x0 <= x < x1, y0 <= y < y1
// (corners put in order first) as 4-byte pixels b, g, r, 0. The source holds (x1 - x0) * (y1 - y0)
// pixels row after row. topDown non-zero: the first source row goes to row y0, downward; 0: to row
// y1 - 1, upward. A pixel whose bytes would fall outside the frame is skipped.
void DrawVect(int x0, int y0, int x1, int y1, FrameBuffer* fb, int toBackground, const uint8_t* pixels, int topDown);

// The lock every thread holds around a complete compose-and-present sequence (and around text,
// whose glyph slots are shared, and picture loads), so that frames never mix. Recursive: a thread
// that holds it may take it again. The primitives of this file take no lock themselves.
void DrawLock();
void DrawUnlock();

// Holds the drawing lock for a scope.
struct DrawGuard {
  DrawGuard() { DrawLock(); }
  ~DrawGuard() { DrawUnlock(); }
  DrawGuard(const DrawGuard&) = delete;
  DrawGuard& operator=(const DrawGuard&) = delete;
};
