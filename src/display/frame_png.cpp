// A frame of the panel saved as a PNG picture (screenshots and the simulated board's view).
#include "display/frame_png.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <string>
#include <unistd.h>

#include "platform/framebuffer_device.h"
#include "platform/log.h"

namespace {

// Writes the rows with libpng; its errors come back through the jump. Kept free of objects with
// destructors, so that the jump skips nothing.
bool WriteRows(FILE* f, const FrameBuffer* fb, const uint8_t* frame) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, fb->width, fb->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The frame holds blue, green, red and a fourth byte per pixel.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (uint32_t y = 0; y < fb->height; ++y)
    png_write_row(png, const_cast<png_bytep>(frame + static_cast<size_t>(y) * fb->lineSize));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool SaveFramePng(const FrameBuffer* fb, const uint8_t* frame, const char* path) {
  if (fb == nullptr || frame == nullptr || fb->pixelSize != 4) {
    LogError("panel picture %s: no 32-bit frame to save", path);
    return false;
  }
  std::string temporary = std::string(path) + ".part";
  FILE* f = fopen(temporary.c_str(), "wb");
  if (f == nullptr) {
    LogError("panel picture %s: %s", path, strerror(errno));
    return false;
  }
  bool written = WriteRows(f, fb, frame);
  bool flushed = fflush(f) == 0 && fsync(fileno(f)) == 0;
  int saved = errno;
  bool closed = fclose(f) == 0;
  if (!written || !flushed || !closed || rename(temporary.c_str(), path) != 0) {
    if (written && (!flushed || !closed)) errno = saved;
    LogError("panel picture %s: %s", path, written ? strerror(errno) : "encoder failure");
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
