// A part of the screen kept drawn into the background frame, drawn again only when it changes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/framebuffer_device.h"

// What a layer left in a background: the frame and the background's name it was drawn on, and
// the rows [top, bottom) it may touch as the picture had them before, so that a changed layer is
// drawn over the picture and not over its former self. Layers of one frame keep to bands that do
// not overlap. Used under the drawing lock only.
struct BackgroundLayer {
  uint32_t top = 0, bottom = 0;
  const FrameBuffer* fb = nullptr;
  uint64_t backgroundId = 0;
  std::vector<uint8_t> picture;
};

// False when the layer as last drawn is still in fb's background: the same frame, the same
// background, and sameContent. Otherwise true, with the layer's band of the background back to
// the picture (kept the first time the layer meets this background), ready for the layer to be
// drawn anew through BackgroundOf (or left out).
bool LayerNeedsDrawing(BackgroundLayer* layer, FrameBuffer* fb, bool sameContent);

// A record of fb whose draw frame is fb's background, for the primitives and the text, which draw
// into the draw frame, to draw into the background.
FrameBuffer BackgroundOf(const FrameBuffer* fb);
