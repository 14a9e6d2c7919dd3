// The drawing surface of the screen-picture generator: an 800 x 480 cairo image, its fonts, its colours and its PNG writer.
#include "picture_canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <cairo-ft.h>
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// PT Sans regular and bold as Debian's fonts-paratype installs them.
const char* const kFontFiles[kFontCount] = {
    "/usr/share/fonts/truetype/paratype/PTS55F.ttf",
    "/usr/share/fonts/truetype/paratype/PTS75F.ttf",
};

FT_Library g_library = nullptr;
cairo_font_face_t* g_faces[kFontCount] = {};
const cairo_user_data_key_t kFaceKey = {};

void DoneFace(void* face) { FT_Done_Face(static_cast<FT_Face>(face)); }

}  // namespace

bool LoadPictureFonts() {
  if (FT_Init_FreeType(&g_library) != 0) {
    fprintf(stderr, "make_pictures: FreeType does not start\n");
    return false;
  }
  for (int i = 0; i < kFontCount; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Face(g_library, kFontFiles[i], 0, &face) != 0) {
      fprintf(stderr, "make_pictures: font %s missing (scripts/setup.sh installs fonts-paratype)\n", kFontFiles[i]);
      return false;
    }
    g_faces[i] = cairo_ft_font_face_create_for_ft_face(face, 0);
    // The FreeType face lives as long as cairo's face: cairo releases it with the face.
    if (cairo_font_face_set_user_data(g_faces[i], &kFaceKey, face, DoneFace) != CAIRO_STATUS_SUCCESS) {
      FT_Done_Face(face);
      fprintf(stderr, "make_pictures: font %s cannot be used\n", kFontFiles[i]);
      return false;
    }
  }
  return true;
}

void FreePictureFonts() {
  for (cairo_font_face_t*& face : g_faces) {
    if (face != nullptr) cairo_font_face_destroy(face);
    face = nullptr;
  }
  cairo_debug_reset_static_data();
  if (g_library != nullptr) FT_Done_FreeType(g_library);
  g_library = nullptr;
}

cairo_t* OpenCanvas() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPictureWidth, kPictureHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_surface_destroy(surface);  // the context keeps its own reference
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "make_pictures: no drawing surface: %s\n", cairo_status_to_string(cairo_status(cr)));
    cairo_destroy(cr);
    return nullptr;
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  // Every picture is drawn on one fixed hinting and anti-aliasing, so the same source gives the same pixels.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  return cr;
}

void CloseCanvas(cairo_t* cr) { cairo_destroy(cr); }

void SetColour(cairo_t* cr, Rgb c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void SetFont(cairo_t* cr, PictureFont font, double pixels) {
  cairo_set_font_face(cr, g_faces[font]);
  cairo_set_font_size(cr, pixels);
}

void TextCentred(cairo_t* cr, const char* text, double x, double y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_move_to(cr, x - e.x_bearing - e.width / 2, y - e.y_bearing - e.height / 2);
  cairo_show_text(cr, text);
}

void TextSpaced(cairo_t* cr, const char* text, double x, double y, double spacing) {
  // Letter by letter, so that the spacing goes between the letters and not after the last one.
  std::vector<std::string> letters;
  for (const char* p = text; *p != '\0';) {
    size_t n = 1;
    while ((p[n] & 0xC0) == 0x80) ++n;  // the continuation bytes of one UTF-8 character
    letters.emplace_back(p, n);
    p += n;
  }
  double width = 0;
  for (size_t i = 0; i < letters.size(); ++i) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, letters[i].c_str(), &e);
    width += e.x_advance + (i + 1 < letters.size() ? spacing : 0);
  }
  double pen = x - width / 2;
  for (const std::string& letter : letters) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, letter.c_str(), &e);
    cairo_move_to(cr, pen, y);
    cairo_show_text(cr, letter.c_str());
    pen += e.x_advance + spacing;
  }
}

bool SavePicturePng(cairo_t* cr, const char* path) {
  cairo_surface_t* surface = cairo_get_target(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);

  // cairo keeps native-endian 32-bit words of premultiplied alpha, red, green, blue; the PNG
  // takes bytes red, green, blue, alpha without premultiplication.
  std::vector<uint8_t> rgba(static_cast<size_t>(kPictureWidth) * kPictureHeight * 4);
  for (int y = 0; y < kPictureHeight; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* out = &rgba[static_cast<size_t>(y) * kPictureWidth * 4];
    for (int x = 0; x < kPictureWidth; ++x) {
      uint32_t p = in[x];
      unsigned a = p >> 24;
      for (int c = 0; c < 3; ++c) {
        unsigned v = (p >> (16 - 8 * c)) & 0xFF;
        out[4 * x + c] = static_cast<uint8_t>(a == 0 ? 0 : (v * 255 + a / 2) / a);
      }
      out[4 * x + 3] = static_cast<uint8_t>(a);
    }
  }

  std::string temporary = std::string(path) + ".part";
  FILE* f = fopen(temporary.c_str(), "wb");
  if (f == nullptr) {
    fprintf(stderr, "make_pictures: %s: %s\n", temporary.c_str(), strerror(errno));
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows(kPictureHeight);
  for (int y = 0; y < kPictureHeight; ++y) rows[y] = &rgba[static_cast<size_t>(y) * kPictureWidth * 4];
  volatile bool written = false;  // kept across the decoder's error jump
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, kPictureWidth, kPictureHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  if (fclose(f) != 0) written = false;
  if (!written || rename(temporary.c_str(), path) != 0) {
    fprintf(stderr, "make_pictures: %s not written\n", path);
    remove(temporary.c_str());
    return false;
  }
  return true;
}
