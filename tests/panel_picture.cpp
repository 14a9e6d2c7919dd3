// A panel picture saved by the simulated board (an 8-bit RGB PNG) read back for the tests, and the texts it shows.
#include "panel_picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

#include "display/ttf.h"
#include "platform/framebuffer_device.h"
#include "sim/board_root_setup.h"

namespace {

// Decodes an open file into pic; libpng's errors come back through the jump, which leaves pic
// empty. The file stays with the caller.
void Decode(FILE* f, Picture* pic) {
  // With null error callbacks libpng uses its own handler, which jumps to the buffer set up below.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp gives 0 on the first pass and non-zero after an error, so it must come before the reads
  // it covers.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *pic = Picture{};
    return;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // Other PNG formats are not converted; pic stays as it was passed in.
  if (png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) {
    pic->width = static_cast<int>(png_get_image_width(png, info));
    pic->height = static_cast<int>(png_get_image_height(png, info));
    // Rows are packed at three bytes a pixel: in a picture 4 wide, row 1 starts at byte 12.
    pic->rgb.resize(static_cast<size_t>(pic->width) * pic->height * 3);
    for (int y = 0; y < pic->height; ++y)
      png_read_row(png, &pic->rgb[static_cast<size_t>(y) * pic->width * 3], nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace

// A file that can't be opened, fails to decode or has another format gives a default Picture, not
// a test failure.
Picture ReadPicture(const std::string& path) {
  Picture pic;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return pic;
  Decode(f, &pic);
  fclose(f);
  return pic;
}

PanelFonts::PanelFonts() {
  std::string message;
  ok_ = PrepareBoardRoot(&message);
  // A constructor can't use ASSERT, so the failure is recorded and execution goes on.
  if (!ok_) ADD_FAILURE() << message;
  LoadFonts();
}

PanelFonts::~PanelFonts() { TTFReleaseAll(); }

::testing::AssertionResult PictureShows(const Picture& pic, int x0, int y0, int x1, int y1,
                                        std::initializer_list<PanelText> texts) {
  FrameBuffer* ref = fbOpenMemory();
  memset(ref->draw, 0, ref->memSize);
  // The texts share one reference, so overlaps and equal colours come out as they would on the
  // panel.
  for (const PanelText& t : texts) putString(t.slot, t.x, t.y, t.text, t.r, t.g, t.b, ref);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (const PanelText& t : texts)
    for (int y = y0; y < y1 && result; ++y)
      for (int x = x0; x < x1 && result; ++x) {
        // Pixels here take four bytes, with blue first and red third.
        const uint8_t* p = ref->draw + y * ref->lineSize + x * 4;
        bool inText = p[2] == t.r && p[1] == t.g && p[0] == t.b;
        // A mismatch either way fails: a missing text pixel, or a stray one of that exact colour
        // inside the rectangle.
        if (inText != pic.Is(x, y, t.r, t.g, t.b))
          result = ::testing::AssertionFailure() << "\"" << t.text << "\" is not shown as drawn alone: pixel (" << x
                                                 << ", " << y << ")";
      }
  fbRelease(ref);
  return result;
}
