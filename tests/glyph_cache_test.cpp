// The text renderer's glyph cache: text drawn from cached glyphs is the same, pixel for pixel and in width, as text rendered anew.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/ttf.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "sim/board_root_setup.h"
#include "test_support.h"

namespace {

// Two memory frames of the panel with the same busy background, so that every blend shows.
class GlyphCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogOpen(false);
    std::string message;
    ASSERT_TRUE(PrepareBoardRoot(&message)) << message;
    LoadFonts();
    fresh = fbOpenMemory();
    cached = fbOpenMemory();
    for (uint32_t i = 0; i < fresh->memSize; ++i) fresh->background[i] = static_cast<uint8_t>((i * 37) ^ (i >> 9));
    memcpy(cached->background, fresh->background, fresh->memSize);
  }
  void TearDown() override {
    SetGlyphCache(true);
    fbRelease(fresh);
    fbRelease(cached);
    TTFReleaseAll();
  }
  static void Clear(FrameBuffer* fb) { memcpy(fb->draw, fb->background, fb->memSize); }
  static bool Same(const FrameBuffer* a, const FrameBuffer* b) { return memcmp(a->draw, b->draw, a->memSize) == 0; }

  TempBoardRoot root;
  FrameBuffer* fresh = nullptr;
  FrameBuffer* cached = nullptr;
};

struct Case {
  int slot;
  const char* text;
  int x, y;
  int r, g, b;
};

// The screens' texts and the hard cases: every slot the system draws with, the same characters
// in several slots one after the other, multi-byte and ill-formed UTF-8, a character the fonts
// lack, descenders, texts cut at each edge of the frame and wrapping past the right one.
const Case kCases[] = {
    {8, "FORWARD", 155, 160, 0, 0, 0},
    {0, "FORWARD", 155, 160, 250, 150, 0},
    {8, "49.6W", 180, 180, 0, 0, 0},
    {4, "7.150MHz", 339, 52, 250, 150, 0},
    {6, "192.168.1.40 18/12/2026 10:42:07", 560, 17, 250, 250, 250},
    {9, "Loading ... 5", 300, 400, 250, 250, 250},
    {8, "Error! Linear: Unable to open device /dev/ttyAMA0", 100, 400, 250, 250, 250},
    {1, "Tbrd:35.50\xC2\xB0" "C \xE2\x82\xAC \xC2\xB5", 10, 300, 0, 200, 255},
    {7, "gjpqy \xC3\xA0\xC3\xA8", 20, 335, 255, 255, 255},
    {10, "A\xC3", 400, 390, 255, 255, 255},
    {11, "\xED\xA0\x80\xF4\x90\x80\x80", 600, 250, 255, 30, 0},
    {2, "\x01\x02 PT Sans", 30, 120, 180, 180, 180},
    {8, "left edge", -12, 230, 255, 255, 255},
    {9, "right edge wraps", 700, 300, 255, 255, 0},
    {9, "top", 50, 8, 255, 255, 255},
    {9, "bottom gj", 50, 478, 255, 255, 255},
    {3, "never loaded", 10, 10, 255, 255, 255},
};

}  // namespace

TEST_F(GlyphCacheTest, CachedGlyphsDrawAndMeasureAsFreshOnes) {
  for (int round = 0; round < 2; ++round) {  // the second round draws every glyph from the cache
    for (const Case& c : kCases) {
      SetGlyphCache(false);
      Clear(fresh);
      putString(c.slot, c.x, c.y, c.text, c.r, c.g, c.b, fresh);
      int width = getStringSpace(c.slot, c.text);
      SetGlyphCache(true);
      if (round == 0) {
        // Fill the cache with the cases before this one and this one's glyphs.
        for (const Case& before : kCases) {
          if (&before == &c) break;
          putString(before.slot, before.x, before.y, before.text, before.r, before.g, before.b, cached);
        }
      }
      Clear(cached);
      putString(c.slot, c.x, c.y, c.text, c.r, c.g, c.b, cached);
      EXPECT_TRUE(Same(fresh, cached)) << "slot " << c.slot << " " << c.text << " round " << round;
      EXPECT_EQ(getStringSpace(c.slot, c.text), width) << "slot " << c.slot << " " << c.text;
    }
  }
}

// More glyphs than the cache holds: it starts again empty and goes on drawing the same pixels.
TEST_F(GlyphCacheTest, FullCacheStartsAgainWithTheSamePixels) {
  SetGlyphCache(true);
  std::string many;
  for (uint32_t cp = 0x21; cp < 0x5A0; ++cp) {
    if (cp < 0x80) {
      many += static_cast<char>(cp);
    } else {
      many += static_cast<char>(0xC0 | (cp >> 6));
      many += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Large glyphs fill the bitmap store before the table, small ones the table first.
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 64, 12);
  for (int slot : {12, 9, 8, 0}) putString(slot, 0, 240, many.c_str(), 255, 255, 255, cached);
  for (const Case& c : kCases) {
    SetGlyphCache(false);
    Clear(fresh);
    putString(c.slot, c.x, c.y, c.text, c.r, c.g, c.b, fresh);
    SetGlyphCache(true);
    Clear(cached);
    putString(c.slot, c.x, c.y, c.text, c.r, c.g, c.b, cached);
    EXPECT_TRUE(Same(fresh, cached)) << "slot " << c.slot << " " << c.text;
  }
  // And the long text itself, which overflows the cache while it is drawn.
  for (int slot : {6, 12}) {
    SetGlyphCache(false);
    Clear(fresh);
    putString(slot, 0, 100, many.c_str(), 10, 250, 10, fresh);
    SetGlyphCache(true);
    Clear(cached);
    putString(slot, 0, 100, many.c_str(), 10, 250, 10, cached);
    EXPECT_TRUE(Same(fresh, cached)) << slot;
  }
}

// A face loaded again into a slot: its glyphs are rendered from the new face.
TEST_F(GlyphCacheTest, NewFaceInASlotIsNotDrawnFromTheOldGlyphs) {
  SetGlyphCache(true);
  putString(12, 10, 100, "Same text", 255, 255, 255, cached);  // slot 12 is empty: nothing
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 12);
  putString(12, 10, 100, "Same text", 255, 255, 255, cached);
  TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 30, 12);
  Clear(cached);
  putString(12, 10, 100, "Same text", 255, 255, 255, cached);
  SetGlyphCache(false);
  Clear(fresh);
  putString(12, 10, 100, "Same text", 255, 255, 255, fresh);
  EXPECT_TRUE(Same(fresh, cached));
  EXPECT_EQ(getStringSpace(12, "Same text"), [] {
    SetGlyphCache(true);
    return getStringSpace(12, "Same text");
  }());
}
