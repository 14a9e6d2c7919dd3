// A part of the screen kept drawn into the background frame, drawn again only when it changes.
#include "display/background_layer.h"

#include <algorithm>
#include <cstring>

#include "display/fb_graph.h"

bool LayerNeedsDrawing(BackgroundLayer* layer, FrameBuffer* fb, bool sameContent) {
  const uint64_t id = fbBackgroundId(fb);
  const bool samePicture = layer->fb == fb && layer->backgroundId == id;
  if (samePicture && sameContent) return false;
  // Clamped to the frame height: rows 400 to 480 on a 272-row frame give an empty band.
  const size_t first = static_cast<size_t>(std::min(layer->top, fb->height)) * fb->lineSize;
  const size_t end = static_cast<size_t>(std::min(layer->bottom, fb->height)) * fb->lineSize;
  if (samePicture) {
    // Copies as many bytes as the band has now, so top and bottom must not change while the
    // background keeps its id.
    memcpy(fb->background + first, layer->picture.data(), end - first);
  } else {
    layer->picture.assign(fb->background + first, fb->background + end);
    layer->fb = fb;
    layer->backgroundId = id;
  }
  return true;
}

FrameBuffer BackgroundOf(const FrameBuffer* fb) {
  // Drawing through this copy with toBackground 0 leaves fb's backgroundId alone, so a layer does
  // not invalidate itself.
  FrameBuffer background = *fb;
  background.draw = fb->background;
  return background;
}
