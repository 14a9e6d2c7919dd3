// The frames and drawing primitives on small frames: pixel choice, encodings, bounds, block copies, depths.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "display/fb_graph.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "test_support.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// A stray write is seen when it lands within 64 bytes of a frame. On the 16 pixel wide frame at 32
// bits that is exactly one row of 16 * 4 bytes before and after it.
constexpr size_t kGuard = 64;
// Differs from the 0 that clears the frames and from the 0xFF of white pixels, so either of them
// written over a guard shows up.
constexpr uint8_t kGuardByte = 0xA5;

// A frame of the given geometry whose three frames sit between guard bytes, finished by the same
// code that finishes a device's record.
struct GuardedFrame {
  // The geometry has to come first because the buffers take their size from memSize. fb then
  // points into this object's own vectors, so use it where it was built: a copy would still point
  // at the buffers of the source.
  GuardedFrame(uint32_t width, uint32_t height, uint32_t bits) {
    fb_var_screeninfo var{};
    var.xres = width;
    var.yres = height;
    var.bits_per_pixel = bits;
    ok = fbSetGeometry(&fb, var);
    // At 16 x 8 and 32 bits this makes 64 + 512 + 64 = 640 guard bytes, of which the next line
    // clears 64 to 575, leaving a guard at each end.
    for (auto* m : {&screen, &draw, &background}) m->assign(kGuard + fb.memSize + kGuard, kGuardByte);
    for (auto* m : {&screen, &draw, &background}) memset(m->data() + kGuard, 0, fb.memSize);
    // Taken after assign, which may move the storage. Offset -1 from a frame is the last byte of
    // its front guard.
    fb.screen = screen.data() + kGuard;
    fb.draw = draw.data() + kGuard;
    fb.background = background.data() + kGuard;
  }
  // Looks at the guards of all three frames, so a write meant for one frame that runs over in
  // another is found too.
  bool GuardsIntact() const {
    for (auto* m : {&screen, &draw, &background})
      for (size_t i = 0; i < kGuard; ++i)
        if ((*m)[i] != kGuardByte || (*m)[kGuard + fb.memSize + i] != kGuardByte) return false;
    return true;
  }
  // Every pixel of a frame with a non-zero byte.
  Pixels Drawn(const uint8_t* frame) const {
    // Reads height * lineSize bytes, so it suits depths where that equals memSize. At 4 bits a 16
    // x 8 frame has 64 bytes but rows that add up to 128, and the guard would count as drawn; such
    // depths are checked with AllZero. Black pixels do not show either, since their bytes are
    // zero.
    Pixels drawn;
    for (uint32_t y = 0; y < fb.height; ++y)
      for (uint32_t x = 0; x < fb.width; ++x)
        for (uint32_t k = 0; k < fb.pixelSize; ++k)
          if (frame[y * fb.lineSize + x * fb.pixelSize + k] != 0) drawn.insert({static_cast<int>(x), static_cast<int>(y)});
    return drawn;
  }
  // Goes by memSize and not by rows, so it holds for every accepted depth.
  bool AllZero(const uint8_t* frame) const {
    for (uint32_t i = 0; i < fb.memSize; ++i)
      if (frame[i] != 0) return false;
    return true;
  }

  FrameBuffer fb{};
  bool ok = false;
  std::vector<uint8_t> screen, draw, background;
};

std::string Show(const Pixels& p) {
  // The set is sorted by x and then y, so equal sets give equal text whatever order the pixels
  // were drawn or listed in, and a failed comparison prints the coordinates.
  std::string s;
  for (auto [x, y] : p) s += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
  return s;
}

TEST(FbGeometry, DepthsGiveTheirPixelSizeRowAndFrameBytes) {
  struct Case {
    uint32_t bits, pixelSize, lineSize, memSize;
  };
  // 16 x 8 pixels; memSize follows the depth, lineSize the pixel size.
  for (Case c : {Case{4, 1, 16, 64}, Case{8, 1, 16, 128}, Case{5, 2, 32, 80}, Case{15, 2, 32, 240},
                 Case{16, 2, 32, 256}, Case{24, 3, 48, 384}, Case{32, 4, 64, 512}}) {
    // memSize is width * height * bits / 8: 5 bits give 16 * 8 * 5 / 8 = 80 bytes, although a
    // pixel takes 2 bytes and a row 32.
    GuardedFrame f(16, 8, c.bits);
    ASSERT_TRUE(f.ok) << c.bits;
    EXPECT_EQ(f.fb.width, 16u);
    EXPECT_EQ(f.fb.height, 8u);
    EXPECT_EQ(f.fb.pixelSize, c.pixelSize) << c.bits;
    EXPECT_EQ(f.fb.lineSize, c.lineSize) << c.bits;
    EXPECT_EQ(f.fb.memSize, c.memSize) << c.bits;
  }
}

TEST(FbGeometry, UnknownDepthsAreRefusedWithTheirMessage) {
  for (uint32_t bits : {0u, 1u, 12u, 18u, 30u, 64u}) {
    fb_var_screeninfo var{};
    var.xres = 16;
    var.yres = 8;
    var.bits_per_pixel = bits;
    FrameBuffer fb{};
    LogOpen(true);
    testing::internal::CaptureStderr();
    // Both ways to a frame, filling in a record and opening one in memory, run inside one capture.
    // The message may come from either, but neither may report a pixel size.
    bool accepted = fbSetGeometry(&fb, var);
    FrameBuffer* memory = fbOpenMemoryFrame(var);
    std::string log = testing::internal::GetCapturedStderr();
    LogOpen(false);
    EXPECT_FALSE(accepted) << bits;
    EXPECT_EQ(memory, nullptr) << bits;
    // Null when the depth was refused as expected. The call matters when the check above failed
    // and a frame was opened after all.
    fbRelease(memory);
    EXPECT_NE(log.find("[error] Unknown pixel format"), std::string::npos) << bits << ": " << log;
    EXPECT_EQ(log.find("Pixel size ="), std::string::npos) << log;
  }
}

TEST(FbGeometry, DrawableDepthsOpenAndReportTheirPixelSize) {
  struct Case {
    uint32_t bits;
    const char* line;
  };
  for (Case c : {Case{8, "[info] Pixel size =1"}, Case{16, "[info] Pixel size =2"}, Case{24, "[info] Pixel size =3"},
                 Case{32, "[info] Pixel size =4"}}) {
    fb_var_screeninfo var{};
    var.xres = 16;
    var.yres = 8;
    var.bits_per_pixel = c.bits;
    LogOpen(true);
    testing::internal::CaptureStderr();
    FrameBuffer* fb = fbOpenMemoryFrame(var);
    std::string log = testing::internal::GetCapturedStderr();
    LogOpen(false);
    // Stops here on null, as the lines below belong to an opened frame.
    ASSERT_NE(fb, nullptr) << c.bits;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("Screen Size x: 16, y: 8"), std::string::npos) << log;
    fbRelease(fb);
  }
}

// The two copies move exactly one frame and nothing else.
TEST(FbCopies, PresentAndRestoreCopyOneWholeFrame) {
  GuardedFrame f(16, 8, 32);
  // The two patterns differ at every byte: they would be equal where 4 * i is 1 modulo 256, which
  // no i fulfils. Neighbouring bytes differ as well, so a copy shifted by one byte is noticed.
  for (uint32_t i = 0; i < f.fb.memSize; ++i) {
    f.fb.background[i] = static_cast<uint8_t>(i * 7 + 1);
    f.fb.draw[i] = static_cast<uint8_t>(i * 3 + 2);
  }
  // The order matters: fbRealize takes the draw frame to the screen before fbSetBack overwrites
  // the draw frame with the background.
  fbRealize(&f.fb);
  EXPECT_EQ(memcmp(f.fb.screen, f.fb.draw, f.fb.memSize), 0);
  fbSetBack(&f.fb);
  EXPECT_EQ(memcmp(f.fb.draw, f.fb.background, f.fb.memSize), 0);
  EXPECT_NE(memcmp(f.fb.screen, f.fb.draw, f.fb.memSize), 0);  // the screen keeps what was presented
  EXPECT_TRUE(f.GuardsIntact());
}

TEST(FbHorizontalLine, DrawsFromX0UpToButNotX1) {
  struct Case {
    int x0, y, x1;
    Pixels drawn;
  };
  const Case cases[] = {
      {10, 2, 13, {{10, 2}, {11, 2}, {12, 2}}},
      {0, 0, 1, {{0, 0}}},
      {0, 7, 16, {}},  // filled below
      {5, 3, 5, {}},
      {9, 3, 4, {}},
  };
  for (uint32_t bits : {32u, 16u}) {
    for (Case c : cases) {
      // The loop variable is a copy, so each depth adds the full row to a fresh set. Row 7 up to
      // 16 ends exactly at the end of the frame, and one pixel more would land in the back guard.
      if (c.x1 == 16)
        for (int x = 0; x < 16; ++x) c.drawn.insert({x, 7});
      GuardedFrame f(16, 8, bits);
      DrawHorizontalLine(c.x0, c.y, c.x1, 255, 255, 255, &f.fb, 0);
      EXPECT_EQ(Show(f.Drawn(f.fb.draw)), Show(c.drawn)) << bits << " bits, " << c.x0 << ".." << c.x1;
      EXPECT_TRUE(f.AllZero(f.fb.background));
      EXPECT_TRUE(f.GuardsIntact());
    }
  }
}

TEST(FbHorizontalLine, GoesIntoTheBackgroundWhenAsked) {
  GuardedFrame f(16, 8, 32);
  // The last argument picks the target: 0 the draw frame, 1 the background.
  DrawHorizontalLine(2, 1, 4, 255, 255, 255, &f.fb, 1);
  EXPECT_TRUE(f.AllZero(f.fb.draw));
  EXPECT_EQ(Show(f.Drawn(f.fb.background)), Show({{2, 1}, {3, 1}}));
}

TEST(FbLine, PicksBresenhamsPixelsWithBothEnds) {
  struct Case {
    int x0, y0, x1, y1;
    Pixels drawn;
  };
  // Coinciding ends draw nothing. From (0,0) to (3,1) the exact rows at x 1 and 2 are 0.33 and
  // 0.67, giving 0 and 1. A tie goes towards the end point: from (0,4) to (4,2) the exact row at x
  // 1 is 3.5, and 3 is drawn.
  const Case cases[] = {
      {5, 5, 5, 5, {}},
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {1, 3, 0, 0, {{1, 3}, {1, 2}, {0, 1}, {0, 0}}},
      {2, 1, 2, 4, {{2, 1}, {2, 2}, {2, 3}, {2, 4}}},
      {4, 2, 1, 2, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {0, 4, 4, 2, {{0, 4}, {1, 3}, {2, 3}, {3, 2}, {4, 2}}},
      {0, 0, 1, 0, {{0, 0}, {1, 0}}},
  };
  for (uint32_t bits : {32u, 16u}) {
    for (const Case& c : cases) {
      GuardedFrame f(16, 8, bits);
      DrawLine(c.x0, c.y0, c.x1, c.y1, 255, 255, 255, &f.fb, 0);
      EXPECT_EQ(Show(f.Drawn(f.fb.draw)), Show(c.drawn))
          << bits << " bits, (" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ")";
    }
  }
}

// A point is placed by its byte offset alone: past the right edge it lands on the next row, and
// only offsets outside the frame are skipped.
TEST(FbLine, PointsOutsideTheFrameAreSkippedByOffset) {
  struct Case {
    int x0, y0, x1, y1;
    Pixels drawn;
  };
  // At 32 bits x 16 on row 0 has offset 64, the start of row 1, and x -1 on row 1 has offset 60,
  // which is pixel (15,0). On row 0, x -2 and -1 give -8 and -4 and are skipped; row 8 starts at
  // 512, the size of the frame.
  const Case cases[] = {
      {14, 0, 17, 0, {{14, 0}, {15, 0}, {0, 1}, {1, 1}}},
      {-1, 1, -1, 2, {{15, 0}, {15, 1}}},
      {-2, 0, 1, 0, {{0, 0}, {1, 0}}},
      {0, 6, 0, 9, {{0, 6}, {0, 7}}},
      {15, 6, 15, 9, {{15, 6}, {15, 7}}},
      {-40, -40, -20, -30, {}},
      {20, 20, 40, 30, {}},
  };
  for (uint32_t bits : {32u, 16u}) {
    for (const Case& c : cases) {
      GuardedFrame f(16, 8, bits);
      DrawLine(c.x0, c.y0, c.x1, c.y1, 255, 255, 255, &f.fb, 0);
      EXPECT_EQ(Show(f.Drawn(f.fb.draw)), Show(c.drawn))
          << bits << " bits, (" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ")";
      EXPECT_TRUE(f.GuardsIntact());
    }
  }
}

TEST(FbLine, LongLinesAcrossAndBeyondTheFrameStayInsideIt) {
  // These are too long to list pixel by pixel, so the test asks that something is drawn and the
  // guards survive. By the offset rule the line on row 3 covers the whole frame: x from -48 to 79
  // reaches pixel numbers 3 * 16 + x from 0 to 127.
  const int lines[][4] = {{-50, -50, 70, 70}, {70, -5, -50, 12}, {8, -100, 8, 100}, {-100, 3, 100, 3},
                          {-1000000, -1000000, 1000000, 1000000}};
  for (uint32_t bits : {32u, 16u}) {
    for (const auto& l : lines) {
      GuardedFrame f(16, 8, bits);
      DrawLine(l[0], l[1], l[2], l[3], 200, 100, 50, &f.fb, 0);
      DrawLine(l[0], l[1], l[2], l[3], 200, 100, 50, &f.fb, 1);
      EXPECT_FALSE(f.Drawn(f.fb.draw).empty()) << l[0] << "," << l[1];
      EXPECT_TRUE(f.GuardsIntact()) << bits << " bits, (" << l[0] << "," << l[1] << ")-(" << l[2] << "," << l[3] << ")";
    }
  }
}

TEST(FbHorizontalLine, ARowOutsideTheFrameTouchesNoOtherMemory) {
  for (uint32_t bits : {32u, 16u}) {
    GuardedFrame f(16, 8, bits);
    // Unlike DrawLine, a horizontal line is cut at the left and right edges and does not wrap: -20
    // to 4 leaves columns 0 to 3, and 10 to 30 leaves 10 to 15.
    DrawHorizontalLine(-20, 0, 4, 255, 255, 255, &f.fb, 0);
    // At 32 bits row -1 would fill the front guard exactly, as row 8 would the back one.
    DrawHorizontalLine(0, -1, 16, 255, 255, 255, &f.fb, 0);
    DrawHorizontalLine(10, 7, 30, 255, 255, 255, &f.fb, 0);
    DrawHorizontalLine(0, 8, 16, 255, 255, 255, &f.fb, 0);
    EXPECT_TRUE(f.GuardsIntact()) << bits;
    Pixels expected{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    for (int x = 10; x < 16; ++x) expected.insert({x, 7});
    EXPECT_EQ(Show(f.Drawn(f.fb.draw)), Show(expected)) << bits;
  }
}

TEST(FbPixelEncoding, FourBytesAreBlueGreenRedZero) {
  GuardedFrame f(16, 8, 32);
  // Filled with ones so that the fourth byte must really be written as zero, and so that untouched
  // neighbours can be told apart.
  memset(f.fb.draw, 0xFF, f.fb.memSize);
  DrawHorizontalLine(3, 2, 4, 0x12, 0x34, 0x56, &f.fb, 0);
  DrawLine(5, 6, 6, 6, 0xF0, 0x0F, 0x80, &f.fb, 0);
  const uint8_t* p = f.fb.draw + 2 * f.fb.lineSize + 3 * 4;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x56, 0x34, 0x12, 0x00}));
  for (int x : {5, 6}) {
    p = f.fb.draw + 6 * f.fb.lineSize + x * 4;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x80, 0x0F, 0xF0, 0x00})) << x;
  }
  // The pixel after the line's inclusive end at x 6 keeps its fill.
  p = f.fb.draw + 6 * f.fb.lineSize + 7 * 4;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(FbPixelEncoding, TwoBytesAreRgb565LittleEndian) {
  struct Case {
    uint8_t r, g, b, first, second;
  };
  // For 0x12, 0x34, 0x56 the top 5, 6 and 5 bits are 2, 13 and 10: 2 << 11 | 13 << 5 | 10 is
  // 0x11AA, stored as AA 11. Low bits are cut off and not rounded, so 0x07, 0x03, 0x07 becomes
  // black.
  for (Case c : {Case{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Case{0xFF, 0x00, 0x00, 0x00, 0xF8}, Case{0x00, 0xFF, 0x00, 0xE0, 0x07},
                 Case{0x00, 0x00, 0xFF, 0x1F, 0x00}, Case{0x12, 0x34, 0x56, 0xAA, 0x11}, Case{0x07, 0x03, 0x07, 0x00, 0x00},
                 Case{0x80, 0x80, 0x80, 0x10, 0x84}}) {
    for (bool line : {false, true}) {
      GuardedFrame f(16, 8, 16);
      // DrawLine includes its end and DrawHorizontalLine does not, so ends 5 and 6 give the same
      // two pixels.
      if (line)
        DrawLine(4, 3, 5, 3, c.r, c.g, c.b, &f.fb, 0);
      else
        DrawHorizontalLine(4, 3, 6, c.r, c.g, c.b, &f.fb, 0);
      for (int x : {4, 5}) {
        const uint8_t* p = f.fb.draw + 3 * f.fb.lineSize + x * 2;
        EXPECT_EQ(p[0], c.first) << std::hex << int(c.r) << " " << int(c.g) << " " << int(c.b);
        EXPECT_EQ(p[1], c.second) << std::hex << int(c.r) << " " << int(c.g) << " " << int(c.b);
      }
      EXPECT_EQ(f.fb.draw[3 * f.fb.lineSize + 6 * 2], 0);
    }
  }
}

TEST(FbPixelEncoding, OneAndThreeBytePixelsGetNoLines) {
  for (uint32_t bits : {4u, 8u, 24u}) {
    GuardedFrame f(16, 8, bits);
    ASSERT_TRUE(f.ok);
    DrawLine(0, 0, 15, 7, 255, 255, 255, &f.fb, 0);
    DrawLine(3, 0, 3, 7, 255, 255, 255, &f.fb, 1);
    // At 4 bits the frame has 64 bytes and row 4 would start at 4 * 16 = 64, in the back guard, so
    // there the guard check is what would catch a drawn line.
    DrawHorizontalLine(0, 4, 16, 255, 255, 255, &f.fb, 0);
    EXPECT_TRUE(f.AllZero(f.fb.draw)) << bits;
    EXPECT_TRUE(f.AllZero(f.fb.background)) << bits;
    EXPECT_TRUE(f.GuardsIntact());
  }
}

TEST(FbRect, TwoFullVerticalsAndTwoHorizontalsThatStopBeforeX1) {
  struct Case {
    int x0, y0, x1, y1;
    Pixels drawn;
  };
  Pixels outline;
  for (int y = 10; y <= 15; ++y) outline.insert({{10, y}, {20, y}});
  // The horizontals stop at column 19; the corners at column 20 come from the verticals, which
  // include both end rows.
  for (int x = 10; x < 20; ++x) outline.insert({{x, 10}, {x, 15}});
  Pixels flat;  // equal rows: the verticals have coinciding ends, so column 20 stays empty
  for (int x = 10; x < 20; ++x) flat.insert({x, 10});
  Pixels thin;  // equal columns: the horizontals draw nothing
  for (int y = 10; y <= 15; ++y) thin.insert({10, y});
  const Case cases[] = {{10, 10, 20, 15, outline}, {10, 10, 20, 10, flat}, {10, 10, 10, 15, thin}};
  for (const Case& c : cases) {
    GuardedFrame f(32, 20, 32);
    TestWorks works;
    works->fbScreen = &f.fb;
    DrawRect(works.get(), c.x0, c.y0, c.x1, c.y1, 255, 0, 0);
    EXPECT_EQ(Show(f.Drawn(f.fb.draw)), Show(c.drawn)) << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1;
    EXPECT_TRUE(f.AllZero(f.fb.background));
  }
}

// The source pixel of block column i, row k: a value that tells every pixel apart.
std::vector<uint8_t> Block(int columns, int rows) {
  std::vector<uint8_t> src;
  // The third byte alone can repeat, as with 9 columns (8,0) and (0,1) both give 0x88; the first
  // two bytes keep the pixels apart. No byte is zero, so Drawn sees every copied pixel.
  for (int k = 0; k < rows; ++k)
    for (int i = 0; i < columns; ++i) src.insert(src.end(), {uint8_t(0x10 + i), uint8_t(0x20 + k), uint8_t(0x80 | (k * 8 + i))});
  return src;
}

// Blocks of 3 and of 9 columns: narrower than four pixels, and four pixels twice with one left.
TEST(FbVect, CornersInAnyOrderAndRowsInTheAskedDirection) {
  struct Case {
    bool swapX, swapY;
    int topDown;
    int firstRowAt;  // the screen row of the first source row
    int step;        // +1 downward, -1 upward
  };
  const Case cases[] = {
      {false, false, 1, 1, +1}, {true, false, 1, 1, +1}, {false, true, 1, 1, +1}, {true, true, 1, 1, +1},
      {false, false, 0, 2, -1}, {true, false, 0, 2, -1}, {false, true, 0, 2, -1}, {true, true, 0, 2, -1},
  };
  for (int width : {3, 9}) {
    const std::vector<uint8_t> src = Block(width, 2);
    for (const Case& c : cases) {
      GuardedFrame f(16, 8, 32);
      memset(f.fb.draw, 0xFF, f.fb.memSize);
      // Whichever corner comes first, the block covers columns 2 to 1 + width and rows 1 and 2;
      // the larger coordinate is exclusive.
      const int x0 = c.swapX ? 2 + width : 2, x1 = c.swapX ? 2 : 2 + width;
      const int y0 = c.swapY ? 3 : 1, y1 = c.swapY ? 1 : 3;
      DrawVect(x0, y0, x1, y1, &f.fb, 0, src.data(), c.topDown);
      std::string where = std::to_string(x0) + "," + std::to_string(y0) + "-" + std::to_string(x1) + "," +
                          std::to_string(y1) + " topDown " + std::to_string(c.topDown);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
          const uint8_t* p = f.fb.draw + y * f.fb.lineSize + x * 4;
          // The source row that belongs on screen row y. With topDown 0, row 2 gives (2 - 2) * -1
          // = 0 and row 1 gives 1, while row 3 gives -1 and must be untouched.
          int k = (y - c.firstRowAt) * c.step;
          if (x >= 2 && x < 2 + width && k >= 0 && k < 2) {
            // Source pixels are three bytes without row padding and arrive in the same byte order,
            // followed by a zero.
            const uint8_t* s = &src[(k * width + (x - 2)) * 3];
            EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{s[0], s[1], s[2], 0}))
                << where << " at " << x << "," << y;
          } else {
            EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>(4, 0xFF))) << where << " at " << x << "," << y;
          }
        }
      }
      EXPECT_TRUE(f.GuardsIntact());
    }
  }
}

TEST(FbVect, GoesIntoTheBackgroundWhenAskedAndNeverOutsideTheFrame) {
  GuardedFrame f(16, 8, 32);
  const std::vector<uint8_t> src = Block(4, 4);
  DrawVect(0, 0, 4, 4, &f.fb, 1, src.data(), 1);
  EXPECT_TRUE(f.AllZero(f.fb.draw));
  EXPECT_EQ(f.Drawn(f.fb.background).size(), 16u);
  const std::vector<uint8_t> wide = Block(8, 6);
  // Both blocks are 8 x 6 like the source and also cross a side edge. Just the guards are checked,
  // not which pixels inside the frame change.
  DrawVect(12, 5, 20, 11, &f.fb, 0, wide.data(), 1);   // past the last row
  DrawVect(-3, -3, 5, 3, &f.fb, 0, wide.data(), 0);    // before the first
  EXPECT_TRUE(f.GuardsIntact());
}

// A lock that is not recursive stops this test here for good (and ctest's time-out fails it).
TEST(FbDrawingLock, AThreadThatHoldsItMayTakeItAgain) {
  GuardedFrame f(16, 8, 32);
  DrawGuard compose;
  {
    // Released at the end of this block while compose still holds the lock.
    DrawGuard pictureLoad;
    DrawHorizontalLine(0, 0, 2, 255, 255, 255, &f.fb, 0);
  }
  // The plain calls nest under the guard too, and must be paired so that compose gives up the last
  // hold at the end of the test.
  DrawLock();
  DrawUnlock();
  EXPECT_EQ(f.Drawn(f.fb.draw).size(), 2u);
}

}  // namespace
