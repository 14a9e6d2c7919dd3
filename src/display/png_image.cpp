// Screen pictures: a PNG named by the record's ImageName, decoded into the background or draw frame.
#include "display/png_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>

#include "record/works.h"
#include "display/fb_graph.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"

namespace {

constexpr size_t kDirectoryMax = 1024;
char g_directory[kDirectoryMax] = "";

// One decode: everything that must be released on every outcome. It lives in getPng's frame,
// outside the functions that set the decoder's error jump, so that its fields keep their values
// when the decoder jumps back.
struct PngRead {
  char file[kDirectoryMax + 200];  // the board's 200 bytes of "%s.png", after the directory
  FILE* in;
  png_structp png;
  png_infop info;
  png_bytep* rows;
  png_uint_32 rowsAllocated;
  png_uint_32 width, height;
  int bitDepth, colorType;
};

// Attaches the file, skips the checked signature and reads the header; false on a decoder error.
bool ReadHeader(PngRead* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_init_io(r->png, r->in);
  png_set_sig_bytes(r->png, 8);
  png_read_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  r->bitDepth = png_get_bit_depth(r->png, r->info);
  r->colorType = png_get_color_type(r->png, r->info);
  return true;
}

bool UpdateInfo(PngRead* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  return true;
}

bool ReadPixels(PngRead* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_read_image(r->png, r->rows);
  return true;
}

void Release(PngRead* r) {
  if (r->rows != nullptr) {
    for (png_uint_32 i = 0; i < r->rowsAllocated; ++i) free(r->rows[i]);
    free(r->rows);
  }
  if (r->png != nullptr) png_destroy_read_struct(&r->png, r->info != nullptr ? &r->info : nullptr, nullptr);
  if (r->in != nullptr) fclose(r->in);
}

// Steps 1-8: the whole picture decoded into r->rows, or false with the failure logged.
bool Decode(PngRead* r, const FrameBuffer* fb) {
  r->in = fopen(r->file, "rb");
  if (r->in == nullptr) {
    LogError("%s image could not be opened", r->file);
    return false;
  }
  png_byte signature[8];
  if (fread(signature, 1, sizeof signature, r->in) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
    LogError("%s image is not a PNG file", r->file);
    return false;
  }
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (r->png == nullptr) {
    LogError("%s PNG_create_read_struct failed", r->file);
    return false;
  }
  r->info = png_create_info_struct(r->png);
  if (r->info == nullptr) {
    LogError("%s PNG_create_info_struct failed", r->file);
    return false;
  }
  if (!ReadHeader(r)) {
    LogError("%s error during init_io", r->file);
    return false;
  }
  if (fb->width < r->width) {
    LogError("%s image has %d cols not %d", r->file, static_cast<int>(r->width), static_cast<int>(fb->width));
    return false;
  }
  if (fb->height < r->height) {
    LogError("%s image has %d rows not %d", r->file, static_cast<int>(r->height), static_cast<int>(fb->height));
    return false;
  }
  if (r->bitDepth != 8 || fb->pixelSize != 4 || r->colorType != PNG_COLOR_TYPE_RGB_ALPHA) {
    LogError("%s image has %d pixels not %d or color_type is %d not %d", r->file, r->bitDepth,
             static_cast<int>(fb->pixelSize), r->colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    return false;
  }
  if (!UpdateInfo(r)) {
    LogError("%s error during reading image", r->file);
    return false;
  }
  r->rows = static_cast<png_bytep*>(calloc(r->height, sizeof(png_bytep)));
  if (r->rows == nullptr) {
    LogError("%s unable to alloc row_pointers for image", r->file);
    return false;
  }
  size_t rowBytes = png_get_rowbytes(r->png, r->info);
  for (; r->rowsAllocated < r->height; ++r->rowsAllocated) {
    r->rows[r->rowsAllocated] = static_cast<png_bytep>(malloc(rowBytes));
    if (r->rows[r->rowsAllocated] == nullptr) {
      LogError("%s unable to alloc row_pointers[%d] for image", r->file, static_cast<int>(r->rowsAllocated));
      return false;
    }
  }
  if (!ReadPixels(r)) {
    LogError("%s error during reading image", r->file);
    return false;
  }
  return true;
}

// Step 9: every picture pixel replaces the frame pixel, red, green, blue to blue, green, red, 0.
// Picture rows and columns that would fall outside the frame are left out.
void CopyPicture(const PngRead& r, FrameBuffer* fb, uint8_t* frame, int posX, int posY) {
  for (png_uint_32 i = 0; i < r.height; ++i) {
    int64_t y = int64_t{posY} + i;
    if (y < 0 || y >= fb->height) continue;
    const png_byte* src = r.rows[i];
    for (png_uint_32 x = 0; x < r.width; ++x, src += 4) {
      int64_t column = int64_t{posX} + x;
      if (column < 0 || column >= fb->width) continue;
      uint8_t* p = frame + y * fb->lineSize + column * 4;
      p[0] = src[2];
      p[1] = src[1];
      p[2] = src[0];
      p[3] = 0;
    }
  }
}

// True when the name could only ever reach a file of the picture directory.
bool PlainName(const char* name) { return strchr(name, '/') == nullptr && strstr(name, "..") == nullptr; }

}  // namespace

void SetPictureDirectory(const char* dir) {
  if (dir == nullptr) dir = "";
  size_t n = strlen(dir);
  if (n >= kDirectoryMax) {
    LogError("picture directory too long, kept %s: %s", g_directory[0] != '\0' ? g_directory : "(working directory)", dir);
    return;
  }
  memcpy(g_directory, dir, n + 1);
}

const char* PictureDirectory() { return g_directory; }

void getPng(Works* works, int toBackground) {
  FrameBuffer* fb = works->fbScreen;
  char name[sizeof works->ImageName + 1];
  snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof works->ImageName), works->ImageName);
  if (!PlainName(name)) {
    LogError("picture name refused: %s", name);
    return;
  }
  if (fb == nullptr) {
    LogError("%s.png: no screen to load the picture into", name);
    return;
  }
  PngRead r{};
  const char* dir = g_directory;
  size_t dirLength = strlen(dir);
  const char* separator = dirLength > 0 && dir[dirLength - 1] != '/' ? "/" : "";
  if (snprintf(r.file, sizeof r.file, "%s%s%s.png", dir, separator, name) >= static_cast<int>(sizeof r.file)) {
    LogError("picture name too long: %s", name);
    return;
  }
  if (Decode(&r, fb)) {
    DrawGuard guard;  // a whole frame is written; recursive for a caller that already holds it
    CopyPicture(r, fb, toBackground != 0 ? fb->background : fb->draw, works->ImagePosX, works->ImagePosY);
    if (toBackground != 0)
      fbBackgroundChanged(fb);
    else
      fbRealize(fb);
  }
  Release(&r);
}

void LoadBackgroundPicture(Works* works, const char* name) {
  DrawGuard guard;
  snprintf(works->ImageName, sizeof works->ImageName, "%s", name);
  if (works->fbScreen == nullptr) return;
  getPng(works, 1);
  fbSetBack(works->fbScreen);
}
