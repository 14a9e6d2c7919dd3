// A panel picture saved by the simulated board (an 8-bit RGB PNG) read back for the tests.
#include "panel_picture.h"

#include <csetjmp>
#include <cstdio>
#include <png.h>

namespace {

// Decodes an open file into pic; libpng's errors come back through the jump, which leaves pic
// empty. The file stays with the caller.
void Decode(FILE* f, Picture* pic) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *pic = Picture{};
    return;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  if (png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) {
    pic->width = static_cast<int>(png_get_image_width(png, info));
    pic->height = static_cast<int>(png_get_image_height(png, info));
    pic->rgb.resize(static_cast<size_t>(pic->width) * pic->height * 3);
    for (int y = 0; y < pic->height; ++y)
      png_read_row(png, &pic->rgb[static_cast<size_t>(y) * pic->width * 3], nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace

Picture ReadPicture(const std::string& path) {
  Picture pic;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return pic;
  Decode(f, &pic);
  fclose(f);
  return pic;
}
