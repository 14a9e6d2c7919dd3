// Fuzz target: a screen picture file decoded into a small frame; a refused picture leaves the frame as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/fb.h>
#include <vector>

#include "display/png_image.h"
#include "fuzz_board.h"
#include "platform/board_root.h"
#include "platform/framebuffer_device.h"

namespace {

// A frame of 40 x 24 pixels: pictures up to that size load, larger ones are refused early.
FrameBuffer* SmallFrame() {
  static FrameBuffer* fb = [] {
    fb_var_screeninfo var{};
    var.xres = 40;
    var.yres = 24;
    var.bits_per_pixel = 32;
    return fbOpenMemoryFrame(var);
  }();
  return fb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  static const std::string dir = BoardPath("/opt/set");
  SetPictureDirectory(dir.c_str());
  FuzzWriteBoardFile("/opt/set/fuzz.png", data, size);
  FuzzWorks w;
  FrameBuffer* fb = SmallFrame();
  w->fbScreen = fb;
  strcpy(w->ImageName, "fuzz");
  // A pattern that no decoded picture gives (the fourth byte of a loaded pixel is always 0).
  memset(fb->background, 0xA5, fb->memSize);
  getPng(w.get(), 1);
  bool untouched = true;
  for (uint32_t i = 0; i < fb->memSize; ++i) untouched = untouched && fb->background[i] == 0xA5;
  // Loaded or not, never partly: a loaded picture wrote its rectangle from the top-left corner,
  // with the fourth byte of each of its pixels 0.
  if (!untouched && fb->background[3] != 0) FuzzFail("picture copied without its top-left pixel");
  return 0;
}
