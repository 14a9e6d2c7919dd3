// The drawing surface of the screen-picture generator: an 800 x 480 cairo image, its fonts, its colours and its PNG writer.
#pragma once

#include <cairo.h>

constexpr int kPictureWidth = 800;
constexpr int kPictureHeight = 480;

// A colour as the panel names them: three components 0..255.
struct Rgb {
  double r, g, b;
};

// The typefaces the pictures are lettered in (PT Sans, as on the panel's frequency readout).
enum PictureFont { kFontRegular, kFontBold, kFontCount };

// Opens the font files; false, with the missing file named on standard error, when one is absent.
bool LoadPictureFonts();
// Releases the fonts and cairo's caches (after the last canvas is closed).
void FreePictureFonts();

// A new opaque black picture; nullptr on failure.
cairo_t* OpenCanvas();
void CloseCanvas(cairo_t* cr);

void SetColour(cairo_t* cr, Rgb c, double alpha = 1.0);
void SetFont(cairo_t* cr, PictureFont font, double pixels);

// Text with its ink centred on (x, y).
void TextCentred(cairo_t* cr, const char* text, double x, double y);
// Text with its baseline on row y, centred on column x by its advance; extra pixels between letters.
void TextSpaced(cairo_t* cr, const char* text, double x, double y, double spacing);

// Writes the picture as an 8-bit RGBA PNG (colour type 6), whole or not at all (a temporary
// file renamed over the path). False, with the reason on standard error, on failure.
bool SavePicturePng(cairo_t* cr, const char* path);
