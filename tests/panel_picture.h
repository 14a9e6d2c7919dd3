// A panel picture saved by the simulated board (an 8-bit RGB PNG) read back for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
