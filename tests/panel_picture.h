// A panel picture saved by the simulated board (an 8-bit RGB PNG) read back for the tests, and the texts it shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // The pixel has exactly this colour; false outside the picture.
  bool Is(int x, int y, int r, int g, int b) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return p[0] == r && p[1] == g && p[2] == b;
  }
  bool Red(int x, int y) const { return Is(x, y, 255, 0, 0); }
};

// The picture of the file; empty when it is no 8-bit RGB PNG.
Picture ReadPicture(const std::string& path);

// The panel's fonts loaded in this process, from a board root of its own, for as long as it lives.
class PanelFonts {
 public:
  PanelFonts();
  ~PanelFonts();
  bool ok() const { return ok_; }
  const std::string& path() const { return root_.path(); }

 private:
  TempBoardRoot root_;
  bool ok_ = false;
};

// A text and where the panel draws it: font slot, pen position, colour.
struct PanelText {
  const char* text;
  int slot, x, y;
  uint8_t r, g, b;
};

// Whether the picture shows the texts in the box x0 <= x < x1, y0 <= y < y1: there, the pixels of
// each text's colour are exactly those of the texts drawn alone at their places. Needs PanelFonts.
::testing::AssertionResult PictureShows(const Picture& pic, int x0, int y0, int x1, int y1,
                                        std::initializer_list<PanelText> texts);
