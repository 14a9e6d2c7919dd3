// The spectrum views drawn on a memory frame: the grid's scale by band, its labels, the trace and its clamping, the frequency text, the waterfall's colours, layouts, ring of rows and scroll directions.
#include <gtest/gtest.h>

#include <cstring>
#include <pthread.h>
#include <string>

#include "core/work_screen.h"
#include "display/fb_graph.h"
#include "display/spectrum_grid.h"
#include "display/ttf.h"
#include "display/waterfall.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "sim/board_root_setup.h"
#include "test_support.h"
#include "tuner/band_plan.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrid{120, 120, 120};
constexpr Rgb kLabel{180, 180, 180};
constexpr Rgb kYellow{219, 213, 3};  // the middle of the waterfall scale

Rgb PixelOf(const uint8_t* frame, const FrameBuffer* fb, int x, int y) {
  const uint8_t* p = frame + y * fb->lineSize + x * 4;
  return {p[2], p[1], p[0]};
}

// The controller after start-up on a black memory frame with the fonts of the board root, the
// default band plan and every plot entry on 0 dB at the bottom line, 10 dB a division: the
// spectrum views with a scale from -100 to 0 dB and the waterfall's from -120 to -20 dB. Each
// pass is the supervisor's compose of the work screen, which copies the spectrum under the EXT IO
// link's lock.
class SpectrumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogOpen(false);
    std::string message;
    ASSERT_TRUE(PrepareBoardRoot(&message)) << message;
    LoadFonts();
    fb = fbOpenMemory();
    scratch = fbOpenMemory();
    w->fbScreen = fb;
    w->serMutPtr = &mutex;
    w->running = 1;
    w->ScreenSaverOn = 0;
    w->ScreenFlags = 0;
    w->freqHz = 7100000;
    SetDefaultBandPlan(w.get());
    for (PlotEntry& e : w->PlotterTable) SetScale(&e, 0, 10, 10, 0);
    w->WTminVal = -120;
    w->WTmaxVal = -20;
    w->WTscroll = 0;
    View(4, 0);
    Fill(-200);
  }
  void TearDown() override {
    w->fbScreen = nullptr;
    fbRelease(fb);
    fbRelease(scratch);
    TTFReleaseAll();
    divX = 16;
    xRangeEnd = 854;
    w->SpectrumFlags = 0;
    InitGrid(w.get());
  }
  static void SetScale(PlotEntry* e, int level, int position, int perDivision, double offset) {
    e->RefLevelPlot = level;
    e->RefPosPlot = position;
    e->PointDivPlot = perDivision;
    e->OffsetPlot = offset;
  }
  // A layout as the screen selection sets it (4 the full span, 5 the central half) with the
  // waterfall flags (bit 0 shown, bit 1 above), laid out by the next pass.
  void View(int view, uint8_t waterfall) {
    w->ViewType = static_cast<uint8_t>(view);
    divX = view == 4 ? 16 : 8;
    w->SpanHz = view == 4 ? 160000 : 80000;
    xRangeEnd = view == 4 ? 854 : 427;
    w->SpectrumFlags = static_cast<uint8_t>(0x80 | waterfall);
  }
  void Fill(float db) {
    for (float& v : w->spectrumTrace) v = db;
  }
  void Pass() {
    WorkScreenRequest request;
    DrawWorkScreen(w.get(), &request);
  }
  Rgb At(int x, int y) const { return PixelOf(fb->screen, fb, x, y); }
  // The rows of column x, between rows y0 and y1, that show the trace.
  std::vector<int> WhiteRows(int x, int y0, int y1) const {
    std::vector<int> rows;
    for (int y = y0; y <= y1; ++y)
      if (At(x, y) == kWhite) rows.push_back(y);
    return rows;
  }
  // The text as the renderer draws it at (x, y) alone on black, against the panel, over the box
  // from 4 pixels left of x to right (exclusive) and from 12 rows above the baseline to 4 below.
  // The empty string when they agree, else the first pixel that differs.
  std::string TextShown(int slot, int x, int y, const char* text, Rgb c, int right) {
    memset(scratch->draw, 0, scratch->memSize);
    putString(slot, x, y, text, c.r, c.g, c.b, scratch);
    int ink = 0;
    for (int yy = y - 12; yy < y + 4; ++yy)
      for (int xx = x - 4; xx < right; ++xx) {
        Rgb want = PixelOf(scratch->draw, scratch, xx, yy);
        if (!(want == kBlack)) ++ink;
        if (!(At(xx, yy) == want)) return "\"" + std::string(text) + "\" differs at " + std::to_string(xx) + "," + std::to_string(yy);
      }
    return ink > 0 ? "" : "\"" + std::string(text) + "\" has no ink";
  }

  TempBoardRoot root;
  TestWorks w;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  FrameBuffer* fb = nullptr;
  FrameBuffer* scratch = nullptr;
};

}  // namespace

// The band of the operating frequency scales the grid; a frequency in no band takes the last
// plot entry, not the first band's and not a band's offset.
TEST_F(SpectrumTest, GridScaleFollowsTheBandAndTheLastEntryOutsideEveryBand) {
  // 40 m: -100 ... 0 dB; outside: -100 ... -80 dB (2 dB a division, -80 dB ten divisions up).
  SetScale(&w->PlotterTable[3], 0, 10, 10, 0);
  SetScale(&w->PlotterTable[11], -80, 10, 2, 0);
  SetScale(&w->PlotterTable[0], -40, 10, 4, 0);
  struct Case {
    int32_t hz;
    int traceRow;          // -90 dB
    const char* topLabel;  // the top line's value
    const char* bottomLabel;
  };
  for (Case c : {Case{7100000, 213, "0", "-100"}, Case{7400000, 145, "-80", "-100"}, Case{2000001, 145, "-80", "-100"},
                 Case{1900000, 230, "-40", "-80"}}) {
    w->freqHz = c.hz;
    Fill(-90);
    Pass();
    EXPECT_EQ(WhiteRows(400, 55, 235), std::vector<int>{c.traceRow}) << c.hz;
    EXPECT_EQ(TextShown(6, 35, 66, c.topLabel, kLabel, 68), "") << c.hz;
    EXPECT_EQ(TextShown(6, 35, 236, c.bottomLabel, kLabel, 68), "") << c.hz;
  }
}

// Values above the scale run along the top grid line, below it along the bottom line, in every
// layout; values on the scale fall where its divisions say.
TEST_F(SpectrumTest, TraceIsClampedToTheTopAndBottomLines) {
  struct Case {
    uint8_t waterfall;
    float db;
    int row;
  };
  for (Case c : {Case{0, 30, 60}, Case{0, -250, 230}, Case{0, -50, 145}, Case{0, 0, 60}, Case{0, -100, 230},
                 Case{1, 30, 60}, Case{1, -250, 140}, Case{1, -50, 100}, Case{3, 30, 147}, Case{3, -250, 227},
                 Case{3, -50, 187}}) {
    View(4, c.waterfall);
    Fill(c.db);
    Pass();
    // The rows of the grid and a few around it, the waterfall's left out.
    for (int x : {70, 300, 757})
      EXPECT_EQ(WhiteRows(x, b_top - 5, b_bottom + 5), std::vector<int>{c.row}) << int{c.waterfall} << " " << c.db << " at " << x;
  }
}

// The band's plot offset raises every value of the trace.
TEST_F(SpectrumTest, PlotOffsetOfTheBandRaisesTheTrace) {
  SetScale(&w->PlotterTable[3], 0, 10, 10, 20);
  Fill(-70);
  Pass();
  EXPECT_EQ(WhiteRows(400, 55, 235), std::vector<int>{145});  // -50 dB
}

TEST(SpectrumPoint, PositionOnTheScale) {
  struct Case {
    int end;
    double x, y;
    float px, py;
  };
  divX = 16;
  xRangeStart = 0;
  b_top = 60;
  b_bottom = 230;
  bound_left = 70;
  bound_right = 758;
  borderLeft = 70;
  for (Case c : {Case{854, 0, -100, 70, 230}, Case{854, 427, -50, 414, 145}, Case{854, 853, 0, 757.19438f, 60},
                 Case{854, 10, 5, 78.05621f, 60}, Case{854, 10, -101, 78.05621f, 230}, Case{427, 426, -25, 756.38876f, 102.5f},
                 Case{427, 213.5, -75, 414, 187.5f}}) {
    xRangeEnd = c.end;
    float px = 0, py = 0;
    CalculatePoint(-100, 0, c.x, c.y, &px, &py);
    EXPECT_FLOAT_EQ(px, c.px) << c.end << " " << c.x;
    EXPECT_FLOAT_EQ(py, c.py) << c.end << " " << c.y;
  }
  xRangeEnd = 854;
}

// The dB labels on every line (on every other one beside the waterfall) and the kHz offsets
// below the inner vertical lines: -70 ... +70 in the full view, -30 ... +30 in the half view, the
// 0 in the middle placed at its line.
TEST_F(SpectrumTest, LabelsOfEachLayout) {
  struct Case {
    int view;
    uint8_t waterfall;
  };
  for (Case c : {Case{4, 0}, Case{5, 0}, Case{4, 1}, Case{5, 3}}) {
    View(c.view, c.waterfall);
    Pass();
    std::string where = std::to_string(c.view) + "/" + std::to_string(c.waterfall);
    EXPECT_EQ(TextShown(6, 35, 45, "dBm", kLabel, 68), "") << where;
    bool waterfall = c.waterfall != 0;
    for (int i = 0; i <= 10; ++i) {
      int y = b_top + r_y * i + 6;
      std::string value = std::to_string(-10 * i);
      // Beside the waterfall the odd lines have no value: the box of the even line's label
      // takes in the rows an odd one would have inked.
      if (waterfall && i % 2 != 0) continue;
      EXPECT_EQ(TextShown(6, 35, y, value.c_str(), kLabel, 68), "") << where << " row " << i;
    }
    int columns = c.view == 4 ? 16 : 8;
    int half = c.view == 4 ? 80 : 40;
    int step = 688 / columns;
    for (int i = 1; i < columns; ++i) {
      int t = 10 * i - half;
      std::string text = (t > 0 ? "+" : "") + std::to_string(t);
      int x = 70 + step * i;
      EXPECT_EQ(TextShown(6, t == 0 ? x : x - 10, b_bottom + 13, text.c_str(), kLabel, x + 30), "") << where;
    }
    // The outer lines carry no label.
    EXPECT_EQ(At(60, b_bottom + 8), kBlack) << where;
  }
}

// The half view shows the values 213 ... 639 across the whole grid.
TEST_F(SpectrumTest, HalfViewShowsTheCentralValues) {
  View(5, 0);
  Fill(30);  // above the scale: on the top line
  for (int k = 213; k <= 639; ++k) w->spectrumTrace[k] = -50;
  Pass();
  for (int x : {70, 71, 300, 414, 755, 756}) EXPECT_EQ(WhiteRows(x, 55, 235), std::vector<int>{145}) << x;
  EXPECT_TRUE(WhiteRows(757, 55, 235).empty());
  // The full view shows them in the middle only.
  View(4, 0);
  Pass();
  EXPECT_EQ(WhiteRows(100, 55, 235), std::vector<int>{60});
  EXPECT_EQ(WhiteRows(414, 55, 235), std::vector<int>{145});
}

// The frequency above the spectrum in the readout's font, in orange, with its unit.
TEST_F(SpectrumTest, FrequencyTextAboveTheSpectrum) {
  struct Case {
    int32_t hz;
    const char* text;
  };
  for (Case c : {Case{7100000, "7.100MHz"}, Case{999999, "999.999kHz"}, Case{500, "500Hz"}}) {
    w->freqHz = c.hz;
    Pass();
    // (758 - 70) / 2 + 70 - 75, and half a row spacing above the top of the area.
    EXPECT_EQ(TextShown(4, 339, 52, c.text, Rgb{250, 150, 0}, 560), "") << c.hz;
  }
}

TEST_F(SpectrumTest, WaterfallColourScale) {
  struct Case {
    double db;
    Rgb colour;
  };
  for (Case c : {Case{-70, kYellow}, Case{-20, kWhite}, Case{-5, kWhite}, Case{-120, kBlack}, Case{-300, kBlack},
                 Case{-76.25, {139, 196, 16}}, Case{-73.125, {179, 204, 9}}, Case{-95, {2, 111, 222}},
                 Case{-45, {250, 36, 57}}, Case{-21, {255, 243, 239}}, Case{-119, {0, 2, 15}}}) {
    uint8_t r = 0, g = 0, b = 0;
    CalcColorThrMode(w.get(), &r, &g, &b, c.db);
    EXPECT_EQ((Rgb{r, g, b}), c.colour) << c.db;
  }
}

// The waterfall's place in each layout, its newest row in the colour of the spectrum, the older
// rows black after a new layout, and the spectrum in half the height beside it.
TEST_F(SpectrumTest, WaterfallSwitchHalvesTheSpectrumAndStartsBlack) {
  struct Case {
    uint8_t waterfall;
    int top, rows;          // of the waterfall
    int gridTop, gridBottom;
  };
  for (Case c : {Case{1, 160, 85, 60, 140}, Case{3, 60, 80, 147, 227}}) {
    View(4, 0);
    Fill(-70);
    Pass();
    EXPECT_EQ(At(400, 230), kGrid);
    View(4, c.waterfall);
    for (int pass = 0; pass < 3; ++pass) Pass();
    View(4, c.waterfall);  // a new layout: the image starts black again
    Pass();
    int w0 = c.top, w1 = c.top + c.rows - 1;
    std::string where = std::to_string(c.waterfall);
    for (int x : {70, 400, 757}) {
      EXPECT_EQ(At(x, w1), kYellow) << where << " at " << x;  // the newest row, at the bottom
      EXPECT_EQ(At(x, w1 - 1), kBlack) << where << " at " << x;
      EXPECT_EQ(At(x, w0), kBlack) << where << " at " << x;
    }
    EXPECT_EQ(At(69, w1), kBlack) << where;
    EXPECT_EQ(At(758, w1), kBlack) << where;
    EXPECT_NE(At(400, w1 + 1), kYellow) << where;
    EXPECT_EQ(At(400, c.gridTop), kGrid) << where;
    EXPECT_EQ(At(400, c.gridBottom), kGrid) << where;
    EXPECT_EQ(c.gridBottom - c.gridTop, 80) << where;
    // The scale labels at the waterfall's left.
    EXPECT_EQ(TextShown(6, 35, c.top + 15, "-20", kLabel, 68), "") << where;
    EXPECT_EQ(TextShown(6, 35, c.top + 85 - 10, "-120", kLabel, 68), "") << where;
  }
}

// Each refresh adds one row: the image moves down (newest at the top) or up (newest at the
// bottom), also after more refreshes than it has rows, so that row k always holds the spectrum
// of k refreshes ago.
TEST_F(SpectrumTest, WaterfallScrollsOneRowPerRefreshInBothDirections) {
  const double levels[] = {-120, -70, -20, -95, -45, -82};
  struct Case {
    uint8_t waterfall, scroll;
    int passes;
  };
  for (Case c : {Case{1, 1, 3}, Case{1, 0, 3}, Case{1, 1, 200}, Case{1, 0, 200}, Case{3, 1, 81}, Case{3, 0, 163}}) {
    View(4, c.waterfall);
    w->WTscroll = c.scroll;
    for (int pass = 0; pass < c.passes; ++pass) {
      Fill(static_cast<float>(levels[pass % 6]));
      Pass();
    }
    int top = waterfall_Start, rows = h_waterfall;
    std::string where = std::to_string(c.waterfall) + "/" + std::to_string(c.scroll) + "/" + std::to_string(c.passes);
    for (int k = 0; k < rows; ++k) {
      Rgb want = kBlack;
      if (k < c.passes) {
        uint8_t r = 0, g = 0, b = 0;
        CalcColorThrMode(w.get(), &r, &g, &b, levels[(c.passes - 1 - k) % 6]);
        want = {r, g, b};
      }
      int y = c.scroll != 0 ? top + k : top + rows - 1 - k;
      for (int x : {70, 401, 757}) {
        ASSERT_EQ(At(x, y), want) << where << " row " << k << " at " << x;
      }
    }
  }
}

// Within the newest row: a column two points share shows the larger value; a column no point
// reaches is blended from its left neighbour towards the next point's colour; after the last
// point its colour runs to the end of the row.
TEST_F(SpectrumTest, WaterfallRowBetweenAndWithinColumns) {
  struct Case {
    int view;
    int points[3];     // the points set; the others stay below the scale
    double values[3];
    int x;             // the column looked at
    Rgb colour;
  };
  // Full view: points 0 and 1 share column 70; half view: point 1 at 71, point 2 at 73, 72
  // between; the last two points at 754 and 756.
  for (Case c : {Case{4, {0, 1, 2}, {-120, -20, -120}, 70, kWhite}, Case{4, {0, 1, 2}, {-20, -120, -120}, 70, kWhite},
                 Case{4, {0, 1, 2}, {-120, -70, -120}, 70, kYellow}, Case{5, {1, 2, 3}, {-120, -20, -120}, 72, {127, 127, 127}},
                 Case{5, {1, 2, 3}, {-20, -70, -20}, 72, {237, 234, 129}}, Case{5, {1, 2, 3}, {-120, -20, -120}, 73, kWhite},
                 Case{5, {425, 426, 0}, {-120, -70, -120}, 757, kYellow}, Case{5, {425, 426, 0}, {-120, -70, -120}, 756, kYellow},
                 Case{5, {425, 426, 0}, {-120, -70, -120}, 755, {109, 106, 1}},
                 Case{5, {425, 426, 0}, {-120, -70, -120}, 754, kBlack}}) {
    View(c.view, 1);
    w->WTscroll = 1;
    Fill(-200);
    int first = c.view == 4 ? 0 : 213;
    for (int i = 0; i < 3; ++i) w->spectrumTrace[first + c.points[i]] = static_cast<float>(c.values[i]);
    Pass();
    EXPECT_EQ(At(c.x, 160), c.colour) << c.view << " " << c.values[0] << " " << c.values[1] << " at " << c.x;
  }
}

// The spectrum is read under the EXT IO link's lock: while the link holds it, the pass draws the
// spectrum it copied last, never values being written.
TEST_F(SpectrumTest, TraceComesFromACopyTakenUnderTheLinkLock) {
  Fill(-50);
  Pass();
  ASSERT_EQ(WhiteRows(400, 55, 235), std::vector<int>{145});
  pthread_mutex_lock(&mutex);
  Fill(30);
  Pass();
  EXPECT_EQ(WhiteRows(400, 55, 235), std::vector<int>{145});
  pthread_mutex_unlock(&mutex);
  Pass();
  EXPECT_EQ(WhiteRows(400, 55, 235), std::vector<int>{60});
}
