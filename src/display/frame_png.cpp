// A frame of the panel saved as a PNG picture (screenshots and the simulated board's view).
#include "display/frame_png.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/framebuffer_device.h"
#include "platform/log.h"

namespace {

// Where libpng's bytes go: a file or a buffer in memory.
void WriteToFile(png_structp png, png_bytep data, png_size_t length) {
  if (fwrite(data, 1, length, static_cast<FILE*>(png_get_io_ptr(png))) != length) png_error(png, "short write");
}
void FlushFile(png_structp png) { fflush(static_cast<FILE*>(png_get_io_ptr(png))); }
void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void FlushNothing(png_structp) {}

// Writes the rows with libpng through write; its errors come back through the jump. Kept free
// of objects with destructors, so that the jump skips nothing.
bool WriteRows(void* sink, png_rw_ptr write, png_flush_ptr flush, const FrameBuffer* fb, const uint8_t* frame) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, write, flush);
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
  bool written = WriteRows(f, WriteToFile, FlushFile, fb, frame);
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

bool EncodeFramePng(const FrameBuffer* fb, const uint8_t* frame, std::vector<uint8_t>* out) {
  out->clear();
  if (fb == nullptr || frame == nullptr || fb->pixelSize != 4) {
    LogError("panel picture in memory: no 32-bit frame to encode");
    return false;
  }
  if (!WriteRows(out, WriteToMemory, FlushNothing, fb, frame)) {
    LogError("panel picture in memory: encoder failure");
    out->clear();
    return false;
  }
  return true;
}
