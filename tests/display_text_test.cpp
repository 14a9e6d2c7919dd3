// Text on the panel: the font slots of the board root, glyph placement and blending, widths, UTF-8 decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include "display/fb_graph.h"
#include "display/ttf.h"
#include "display/utf8.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "sim/board_root_setup.h"
#include "test_support.h"

namespace {

// The extent of the pixels that differ from a reference frame.
struct Ink {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};

Ink InkOf(const FrameBuffer* fb, const std::vector<uint8_t>& before) {
  Ink ink;
  for (int y = 0; y < static_cast<int>(fb->height); ++y)
    for (int x = 0; x < static_cast<int>(fb->width); ++x)
      if (memcmp(fb->draw + y * fb->lineSize + x * 4, before.data() + y * fb->lineSize + x * 4, 3) != 0) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

// The font slots loaded from a board root prepared as the simulated board prepares it, and a
// panel-sized memory frame whose draw frame starts black.
class TextTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(PrepareBoardRoot(&message)) << message;
    LogOpen(true);
    testing::internal::CaptureStderr();
    LoadFonts();
    loadLog_ = testing::internal::GetCapturedStderr();
    LogOpen(false);
    fb_ = fbOpenMemory();
    ASSERT_NE(fb_, nullptr);
    Clear();
  }
  void TearDown() override {
    TTFReleaseAll();
    fbRelease(fb_);
  }
  void Clear(uint8_t value = 0) {
    memset(fb_->draw, value, fb_->memSize);
    before_.assign(fb_->draw, fb_->draw + fb_->memSize);
  }
  Ink Draw(int slot, int x, int y, const char* text) {
    DrawGuard guard;  // as every caller holds it
    putString(slot, x, y, text, 255, 255, 255, fb_);
    return InkOf(fb_, before_);
  }
  std::vector<uint8_t> Frame() const { return std::vector<uint8_t>(fb_->draw, fb_->draw + fb_->memSize); }

  TempBoardRoot root_;
  std::string loadLog_;
  FrameBuffer* fb_ = nullptr;
  std::vector<uint8_t> before_;
};

struct SlotFont {
  int slot;
  int pixelSize;
  double capHeight;  // of the font, in ems
};
// DejaVu's capitals stand 0.729 em tall, PT Sans' 0.700 em.
const SlotFont kSlots[] = {{0, 24, 0.729}, {1, 22, 0.729}, {2, 22, 0.700}, {4, 24, 0.700}, {5, 8, 0.729},
                           {6, 14, 0.729}, {7, 24, 0.729}, {8, 20, 0.729}, {9, 30, 0.729}, {10, 18, 0.729},
                           {11, 21, 0.729}};

TEST_F(TextTest, EverySlotOfTheTableHoldsItsFontAtItsSize) {
  EXPECT_EQ(loadLog_.find("FreeType: file"), std::string::npos) << loadLog_;
  for (const SlotFont& s : kSlots) {
    Clear();
    Ink h = Draw(s.slot, 100, 200, "H");
    ASSERT_FALSE(h.empty()) << "slot " << s.slot;
    EXPECT_EQ(h.bottom, 200) << "slot " << s.slot;
    EXPECT_NEAR(h.bottom - h.top + 1, std::lround(s.capHeight * s.pixelSize), 1) << "slot " << s.slot;
  }
  // The two bold slots are wider than the regular ones of about the same size, PT Sans is its own.
  EXPECT_GT(getStringSpace(0, "FORWARD"), getStringSpace(7, "FORWARD"));
  EXPECT_GT(getStringSpace(11, "FORWARD"), getStringSpace(8, "FORWARD"));
  EXPECT_NE(getStringSpace(2, "FORWARD"), getStringSpace(1, "FORWARD"));
}

TEST_F(TextTest, SlotsNeverLoadedDrawNothingAndMeasureZero) {
  for (int slot : {3, 12, 19, -1, 20}) {
    Clear();
    EXPECT_TRUE(Draw(slot, 100, 200, "FORWARD").empty()) << slot;
    EXPECT_EQ(getStringSpace(slot, "FORWARD"), 0) << slot;
  }
  for (int slot : {0, 9}) {
    Clear();
    EXPECT_TRUE(Draw(slot, 100, 200, "").empty());
    EXPECT_EQ(getStringSpace(slot, ""), 0);
  }
}

// The pen moves by exactly the width getStringSpace reports: a text drawn in two pieces, the
// second at x + width of the first, is the same picture as the whole text.
TEST_F(TextTest, TheMeasuredWidthIsWhereThePenStops) {
  struct Case {
    int slot;
    const char* head;
    const char* tail;
  };
  for (Case c : {Case{0, "FOR", "WARD"}, Case{9, "Loading ..", ". 5"}, Case{9, "Error! Close ", "Program!"},
                 Case{0, "14.2", "50 MHz"}, Case{11, "\xE2\x82\xAC", "12,5"}, Case{6, "SWR ", "1.5"}}) {
    std::string whole = std::string(c.head) + c.tail;
    Clear();
    Draw(c.slot, 120, 300, whole.c_str());
    std::vector<uint8_t> once = Frame();
    Clear();
    int headWidth = getStringSpace(c.slot, c.head);
    Draw(c.slot, 120, 300, c.head);
    Draw(c.slot, 120 + headWidth, 300, c.tail);
    EXPECT_TRUE(once == Frame()) << "slot " << c.slot << " " << whole;
    EXPECT_EQ(getStringSpace(c.slot, whole.c_str()), headWidth + getStringSpace(c.slot, c.tail)) << whole;
  }
}

TEST_F(TextTest, TheInkLiesInsideTheBoxOfTheMeasuredWidth) {
  struct Case {
    int slot;
    const char* text;
  };
  for (Case c : {Case{0, "FORWARD"}, Case{0, "Hg 14.250 MHz"}, Case{9, "Loading ... 5"}, Case{9, "Error! Close Program!"},
                 Case{9, "Restart hw."}, Case{0, "SWR"}}) {
    const int x = 50, y = 300;
    int width = getStringSpace(c.slot, c.text);
    Clear();
    Ink ink = Draw(c.slot, x, y, c.text);
    ASSERT_FALSE(ink.empty()) << c.text;
    // The first bitmap column sits on the pen; the last glyph's bitmap may round one column past
    // its advance, and it reaches into the last character's own cell.
    const char last[2] = {c.text[strlen(c.text) - 1], '\0'};
    EXPECT_GE(ink.left, x) << c.text;
    EXPECT_LE(ink.right, x + width) << c.text;
    EXPECT_GE(ink.right, x + width - getStringSpace(c.slot, last)) << c.text << " width " << width;
    EXPECT_GT(ink.top, y - 30) << c.text;
    EXPECT_LE(ink.bottom, y + 7) << c.text;
  }
}

TEST_F(TextTest, BaselineOnRowYWithDescendersBelowIt) {
  for (int slot : {0, 1, 6, 8, 9, 11}) {
    Clear();
    Ink x = Draw(slot, 100, 200, "x");
    Clear();
    Ink g = Draw(slot, 100, 200, "g");
    EXPECT_EQ(x.bottom, 200) << "slot " << slot;
    EXPECT_GT(g.bottom, 200) << "slot " << slot;
    EXPECT_EQ(g.top, x.top) << "slot " << slot;  // both stand to the x-height
  }
}

TEST_F(TextTest, RightAlignedAgainstColumn790EndsThere) {
  struct Case {
    int slot;
    const char* text;
  };
  for (Case c : {Case{11, "150 W"}, Case{11, "7.050.000"}, Case{1, "ON"}, Case{8, "Bank 3"}, Case{0, "OFF"}}) {
    int width = getStringSpace(c.slot, c.text);
    Clear();
    Ink ink = Draw(c.slot, 790 - width, 200, c.text);
    EXPECT_LE(ink.right, 790) << c.text;
    EXPECT_GE(ink.right, 790 - 6) << c.text;
    // A bar drawn on column 790 continues the text exactly where its pen stopped.
    Draw(c.slot, 790, 200, "|");
    std::vector<uint8_t> pieces = Frame();
    Clear();
    Draw(c.slot, 790 - width, 200, (std::string(c.text) + "|").c_str());
    EXPECT_TRUE(pieces == Frame()) << c.text;
  }
}

// Every blended byte is old * (255 - c) / 255 + colour * c / 255 with each term truncated, for one
// coverage c shared by the three colour bytes; the fourth byte becomes 0.
TEST_F(TextTest, GlyphsBlendOverTheFrameByTheirCoverage) {
  const uint8_t old[3] = {30, 20, 200};  // blue, green, red
  for (uint32_t i = 0; i < fb_->memSize; i += 4) {
    memcpy(fb_->draw + i, old, 3);
    fb_->draw[i + 3] = 0x77;
  }
  before_.assign(fb_->draw, fb_->draw + fb_->memSize);
  const int colour[3] = {0, 20, 250};  // drawn as r 250, g 20, b 0
  {
    DrawGuard guard;
    putString(9, 100, 200, "Wag @%", colour[2], colour[1], colour[0], fb_);
  }
  int full = 0, partial = 0;
  for (uint32_t i = 0; i < fb_->memSize; i += 4) {
    const uint8_t* p = fb_->draw + i;
    if (memcmp(p, before_.data() + i, 4) == 0) continue;
    ASSERT_EQ(p[3], 0) << "pixel " << i / 4;
    int found = -1;
    for (int c = 0; c <= 255 && found < 0; ++c) {
      bool all = true;
      for (int k = 0; k < 3; ++k) all = all && p[k] == old[k] * (255 - c) / 255 + colour[k] * c / 255;
      if (all) found = c;
    }
    ASSERT_GE(found, 0) << "pixel " << i / 4 << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    if (found == 255) ++full;
    if (found > 0 && found < 255) ++partial;
  }
  EXPECT_GT(full, 20);
  EXPECT_GT(partial, 20);  // anti-aliased edges
}

// Ill-formed bytes are drawn as the missing-glyph shape, one per byte the decoder consumes.
TEST_F(TextTest, MalformedUtf8DrawsMissingGlyphsAndNothingBeyondTheText) {
  const int slot = 0;
  const int box = getStringSpace(slot, "\x01");  // a character the font lacks: the missing glyph
  ASSERT_GT(box, 0);
  const int a = getStringSpace(slot, "A");
  struct Case {
    const char* text;
    int width;
  };
  for (Case c : {Case{"A\xC3", a + box}, Case{"\xED\xA0\x80", 3 * box}, Case{"\xF4\x90\x80\x80", 4 * box},
                 Case{"A\xE2\x82", a + box}, Case{"A\xF0\x9F\x98", a + box}, Case{"\xC3\xA9", getStringSpace(slot, "e")},
                 Case{"\xFF\xFE", 2 * box}, Case{"\xC0\xAF", 2 * box}}) {
    EXPECT_EQ(getStringSpace(slot, c.text), c.width) << testing::PrintToString(c.text);
    Clear();
    Ink ink = Draw(slot, 200, 300, c.text);
    EXPECT_FALSE(ink.empty());
    EXPECT_LE(ink.right, 200 + c.width) << testing::PrintToString(c.text);
  }
  // "A" and then the missing glyph's box after it.
  Clear();
  Ink aOnly = Draw(slot, 200, 300, "A");
  Clear();
  Ink aBox = Draw(slot, 200, 300, "A\xC3");
  EXPECT_GT(aBox.right, aOnly.right + box / 2);
  // A text cut short inside a sequence reads no byte after its end (the heap checker of the
  // sanitizer build sees any).
  for (const char* cut : {"\xE2", "\xE2\x82", "\xF0\x9F\x98", "x\xF4\x8F"}) {
    size_t n = strlen(cut);
    std::unique_ptr<char[]> exact(new char[n + 1]);
    memcpy(exact.get(), cut, n + 1);
    EXPECT_GT(getStringSpace(slot, exact.get()), 0);
    Draw(slot, 10, 100, exact.get());
  }
}

// Near the frame's edges, on 4- and 2-byte frames (text always writes 4 bytes per pixel).
TEST_F(TextTest, TextNearTheFrameEdgesStaysInsideTheFrame) {
  for (uint32_t bits : {32u, 16u}) {
    FrameBuffer small{};
    fb_var_screeninfo var{};
    var.xres = 40;
    var.yres = 20;
    var.bits_per_pixel = bits;
    ASSERT_TRUE(fbSetGeometry(&small, var));
    std::vector<uint8_t> memory(small.memSize + 256, 0x5A);
    small.draw = memory.data() + 128;
    memset(small.draw, 0, small.memSize);
    DrawGuard guard;
    for (auto [x, y] : {std::pair{-10, 5}, {30, 25}, {-5, -3}, {35, 18}, {37, 21}, {0, 40}, {-400, -400}})
      putString(9, x, y, "Wg", 255, 255, 255, &small);
    for (size_t i = 0; i < 128; ++i) {
      EXPECT_EQ(memory[i], 0x5A) << bits << " bits, " << i;
      EXPECT_EQ(memory[128 + small.memSize + i], 0x5A) << bits << " bits, " << i;
    }
  }
}

// A text cut by the frame's edges writes exactly the pixels of the same text drawn whole in the
// middle, moved by their byte offset (past the right edge onto the next row), and none whose
// bytes fall outside the frame; the pixels of the glyphs' boxes without coverage lose only
// their fourth byte. Texts in turn in different colours each blend in their own.
TEST_F(TextTest, TextAtTheFrameEdgesDrawsTheWholeTextsPixelsThatFallInside) {
  const uint8_t ground[4] = {40, 90, 160, 0x77};
  auto fill = [&] {
    for (uint32_t i = 0; i < fb_->memSize; i += 4) memcpy(fb_->draw + i, ground, 4);
  };
  struct Colour {
    int r, g, b;
  };
  const int64_t line = fb_->lineSize, size = fb_->memSize;
  for (Colour colour : {Colour{255, 255, 255}, Colour{250, 20, 0}, Colour{10, 200, 130}}) {
    const int cx = 400, cy = 240;
    fill();
    {
      DrawGuard guard;
      putString(9, cx, cy, "Wg|", colour.r, colour.g, colour.b, fb_);
    }
    const std::vector<uint8_t> whole = Frame();
    std::vector<int64_t> written;  // offsets from the pen
    for (int64_t i = 0; i < size; i += 4)
      if (memcmp(whole.data() + i, ground, 4) != 0) written.push_back(i - (cy * line + cx * 4));
    ASSERT_GT(written.size(), 100u);
    const uint8_t ink[4] = {uint8_t(colour.b), uint8_t(colour.g), uint8_t(colour.r), 0};
    int inked = 0;
    for (int64_t d : written) inked += memcmp(whole.data() + cy * line + cx * 4 + d, ink, 4) == 0;
    EXPECT_GT(inked, 20) << "full coverage in " << colour.r << "," << colour.g << "," << colour.b;
    for (auto [x, y] : {std::pair{-12, 240}, {790, 240}, {400, 6}, {-15, 10}, {400, 488}, {792, 484}, {0, 0},
                        {785, 479}, {-30, 500}}) {
      fill();
      {
        DrawGuard guard;
        putString(9, x, y, "Wg|", colour.r, colour.g, colour.b, fb_);
      }
      std::vector<uint8_t> expected(size);
      for (int64_t i = 0; i < size; i += 4) memcpy(expected.data() + i, ground, 4);
      const int64_t pen = y * line + x * 4;
      for (int64_t d : written) {
        const int64_t at = pen + d;
        if (at >= 0 && at + 4 <= size) memcpy(expected.data() + at, whole.data() + cy * line + cx * 4 + d, 4);
      }
      int64_t firstWrong = -1;
      for (int64_t i = 0; i < size && firstWrong < 0; ++i)
        if (fb_->draw[i] != expected[i]) firstWrong = i;
      EXPECT_EQ(firstWrong, -1) << "text at " << x << "," << y << " in " << colour.r << "," << colour.g << ","
                                << colour.b << ": pixel " << firstWrong / 4 % 800 << "," << firstWrong / 4 / 800;
    }
  }
}

// Each slot draws exactly as its font file of the table does at its size, and unlike every other
// font file at that size (a spare slot holds the comparison font).
TEST_F(TextTest, EachSlotHoldsTheFileOfTheTable) {
  const char* const files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", "/opt/fonts/PTS55F_W.ttf",
                               "/opt/fonts/PTS75F_W.ttf"};
  struct Case {
    int slot, size, file;
  };
  for (Case c : {Case{0, 24, 0}, Case{1, 22, 1}, Case{2, 22, 3}, Case{4, 24, 4}, Case{5, 8, 1}, Case{6, 14, 1},
                 Case{7, 24, 2}, Case{8, 20, 1}, Case{9, 30, 1}, Case{10, 18, 1}, Case{11, 21, 0}}) {
    Clear();
    Draw(c.slot, 10, 100, "Hamburgefonstiv 0123");
    const std::vector<uint8_t> table = Frame();
    for (int f = 0; f < 5; ++f) {
      TTFLoad(files[f], c.size, 12);
      Clear();
      Draw(12, 10, 100, "Hamburgefonstiv 0123");
      EXPECT_EQ(Frame() == table, f == c.file) << "slot " << c.slot << " against " << files[f] << " at " << c.size;
    }
  }
}

// The supervisor and the button handler draw text at the same time: each text takes the drawing
// lock, so the glyph slot one renders into is never overwritten by the other halfway.
TEST_F(TextTest, TextFromTwoThreadsAtOnceDrawsAsItDoesAlone) {
  const char* const texts[2] = {"Loading ... 5", "SWR 1.5 FORWARD"};
  std::vector<uint8_t> alone[2];
  int width[2];
  for (int t = 0; t < 2; ++t) {
    width[t] = getStringSpace(0, texts[t]);
    Clear();
    putString(0, 10, 100, texts[t], 255, 255, 255, fb_);
    alone[t] = Frame();
  }
  FrameBuffer* own[2] = {fbOpenMemory(), fbOpenMemory()};
  int wrong[2] = {0, 0};
  auto drawer = [&](int t) {
    for (int i = 0; i < 500; ++i) {
      memset(own[t]->draw, 0, own[t]->memSize);
      putString(0, 10, 100, texts[t], 255, 255, 255, own[t]);
      if (getStringSpace(0, texts[t]) != width[t] || memcmp(own[t]->draw, alone[t].data(), own[t]->memSize) != 0)
        ++wrong[t];
    }
  };
  std::thread other(drawer, 1);
  drawer(0);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
  fbRelease(own[0]);
  fbRelease(own[1]);
}

TEST(TextLoad, AMissingOrForeignFileLeavesItsSlotEmptyWithTheReason) {
  TempBoardRoot root;
  mkdir(root.Real("/opt/fonts").c_str(), 0755);
  root.WriteFile("/opt/fonts/notes.ttf", "these are not the glyphs you are looking for\n");
  struct Case {
    const char* file;
    const char* reason;
  };
  for (Case c :
       {Case{"/opt/fonts/missing.ttf", "[error] FreeType: file error: /opt/fonts/missing.ttf: cannot open resource (error 1)"},
        Case{"/opt/fonts/notes.ttf", "[error] FreeType: file format not supported: /opt/fonts/notes.ttf"}}) {
    LogOpen(true);
    testing::internal::CaptureStderr();
    TTFLoad(c.file, 20, 12);
    std::string log = testing::internal::GetCapturedStderr();
    LogOpen(false);
    std::string expected = std::string("[info] Iinitializing FreeType\n[info] Loading face: filename=") + c.file + "\n" +
                           c.reason + "\n";
    EXPECT_EQ(log, expected);
    EXPECT_EQ(getStringSpace(12, "FORWARD"), 0);
  }
  // A font that loads reports each step; the same slot loaded with a missing file is empty again.
  std::string message;
  ASSERT_TRUE(PrepareBoardRoot(&message)) << message;
  LogOpen(true);
  testing::internal::CaptureStderr();
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 12);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(log,
            "[info] Iinitializing FreeType\n[info] Loading face: filename=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n"
            "[info] Face loaded\n[info] Pixel size sat\n");
  EXPECT_GT(getStringSpace(12, "FORWARD"), 0);
  TTFLoad("/opt/fonts/missing.ttf", 20, 12);
  EXPECT_EQ(getStringSpace(12, "FORWARD"), 0);
  TTFReleaseAll();
}

// Decoding: one row per text, the characters it yields in order (valid, code point, bytes consumed).
TEST(Utf8, WellFormedSequencesDecodeAndIllFormedOnesConsumeTheirLongestPrefix) {
  struct Char {
    int valid;
    uint32_t codePoint;
    int bytes;
  };
  struct Case {
    std::vector<uint8_t> text;
    std::vector<Char> chars;
  };
  const Char bad1{0, 0, 1}, bad2{0, 0, 2}, bad3{0, 0, 3};
  const Case cases[] = {
      {{}, {}},
      {{'A'}, {{1, 'A', 1}}},
      {{0x00, 0x7F}, {{1, 0, 1}, {1, 0x7F, 1}}},
      {{0xC2, 0x80}, {{1, 0x80, 2}}},
      {{0xC3, 0xA9}, {{1, 0xE9, 2}}},
      {{0xDF, 0xBF}, {{1, 0x7FF, 2}}},
      {{0xE0, 0xA0, 0x80}, {{1, 0x800, 3}}},
      {{0xE2, 0x82, 0xAC}, {{1, 0x20AC, 3}}},
      {{0xED, 0x9F, 0xBF}, {{1, 0xD7FF, 3}}},
      {{0xEE, 0x80, 0x80}, {{1, 0xE000, 3}}},
      {{0xEF, 0xBF, 0xBF}, {{1, 0xFFFF, 3}}},
      {{0xF0, 0x90, 0x80, 0x80}, {{1, 0x10000, 4}}},
      {{0xF0, 0x9F, 0x98, 0x80}, {{1, 0x1F600, 4}}},
      {{0xF3, 0xBF, 0xBF, 0xBF}, {{1, 0xFFFFF, 4}}},
      {{0xF4, 0x8F, 0xBF, 0xBF}, {{1, 0x10FFFF, 4}}},
      // an encoded surrogate, a value beyond U+10FFFF, over-long forms, bytes that begin nothing
      {{0xED, 0xA0, 0x80}, {bad1, bad1, bad1}},
      {{0xF4, 0x90, 0x80, 0x80}, {bad1, bad1, bad1, bad1}},
      {{0xE0, 0x9F, 0xBF}, {bad1, bad1, bad1}},
      {{0xF0, 0x8F, 0xBF, 0xBF}, {bad1, bad1, bad1, bad1}},
      {{0xC0, 0xAF}, {bad1, bad1}},
      {{0xC1, 0xBF}, {bad1, bad1}},
      {{0x80, 0xBF}, {bad1, bad1}},
      {{0xF5, 0x80}, {bad1, bad1}},
      {{0xFF, 'A'}, {bad1, {1, 'A', 1}}},
      // a later byte out of range: the prefix before it goes, the byte itself starts anew
      {{0xC3, 'A'}, {bad1, {1, 'A', 1}}},
      {{0xE2, 0x82, 'A'}, {bad2, {1, 'A', 1}}},
      {{0xE2, 0x82, 0xC3, 0xA9}, {bad2, {1, 0xE9, 2}}},
      {{0xF0, 0x9F, 0x98, 'A'}, {bad3, {1, 'A', 1}}},
      {{0xF1, 0x80, 0xE2, 0x82, 0xAC}, {bad2, {1, 0x20AC, 3}}},
      // cut short by the end of the text
      {{'A', 0xC3}, {{1, 'A', 1}, bad1}},
      {{0xE2}, {bad1}},
      {{0xE2, 0x82}, {bad2}},
      {{0xF0}, {bad1}},
      {{0xF0, 0x9F}, {bad2}},
      {{0xF0, 0x9F, 0x98}, {bad3}},
  };
  for (const Case& c : cases) {
    // Exactly as long as the text, so that a read past its end is caught by the sanitizer build.
    const int len = static_cast<int>(c.text.size());
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[len > 0 ? len : 1]);
    if (len > 0) memcpy(bytes.get(), c.text.data(), len);
    std::vector<Char> got;
    int pos = 0;
    int previous = 0;
    int valid = -1;
    uint32_t codePoint = 0xDEADBEEF;
    while (utf8_get_next_char(bytes.get(), len, &pos, &valid, &codePoint) == 1 && got.size() < 10) {
      got.push_back({valid, codePoint, pos - previous});
      previous = pos;
    }
    EXPECT_EQ(pos, len) << testing::PrintToString(c.text);
    ASSERT_EQ(got.size(), c.chars.size()) << testing::PrintToString(c.text);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].valid, c.chars[i].valid) << testing::PrintToString(c.text) << " char " << i;
      EXPECT_EQ(got[i].codePoint, c.chars[i].codePoint) << testing::PrintToString(c.text) << " char " << i;
      EXPECT_EQ(got[i].bytes, c.chars[i].bytes) << testing::PrintToString(c.text) << " char " << i;
    }
  }
}

TEST(Utf8, AtOrPastTheEndThereIsNoCharacter) {
  const uint8_t text[] = {'a', 'b'};
  for (int start : {2, 3, 100}) {
    int pos = start;
    int valid = 7;
    uint32_t codePoint = 7;
    EXPECT_EQ(utf8_get_next_char(text, 2, &pos, &valid, &codePoint), -1);
    EXPECT_EQ(pos, start);
  }
  // A shorter length than the buffer: the bytes past it are missing, even when they would fit.
  const uint8_t euro[] = {0xE2, 0x82, 0xAC};
  int pos = 0;
  int valid = 1;
  uint32_t codePoint = 1;
  EXPECT_EQ(utf8_get_next_char(euro, 2, &pos, &valid, &codePoint), 1);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(codePoint, 0u);
  EXPECT_EQ(pos, 2);
}

}  // namespace
