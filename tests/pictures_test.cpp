// The panel's pictures as built: their format, scale marks where the supervisor's needles point, plain areas under the program's texts.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "amplifier/amp_decoder.h"
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "amplifier/telemetry.h"
#include "record/globals.h"
#include "core/meters.h"
#include "test_support.h"

namespace {

const char* const kPictureNames[] = {"start", "start120", "status", "statusB", "img1", "img1b", "img3", "img3b", "m5a"};

struct Picture {
  bool ok = false;
  unsigned width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel when the picture is 8-bit RGBA

  double Luminance(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  }
};

Picture ReadPicture(const std::string& path) {
  Picture pic;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return pic;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);
    pic.width = png_get_image_width(png, info);
    pic.height = png_get_image_height(png, info);
    pic.bitDepth = png_get_bit_depth(png, info);
    pic.colourType = png_get_color_type(png, info);
    if (pic.bitDepth == 8 && pic.colourType == PNG_COLOR_TYPE_RGB_ALPHA) {
      pic.rgba.resize(static_cast<size_t>(pic.width) * pic.height * 4);
      std::vector<png_bytep> rows(pic.height);
      for (unsigned y = 0; y < pic.height; ++y) rows[y] = &pic.rgba[static_cast<size_t>(y) * pic.width * 4];
      png_read_image(png, rows.data());
      png_read_end(png, nullptr);
    }
    pic.ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return pic;
}

// The pictures of the build, read once.
const Picture& Built(const std::string& name) {
  static std::map<std::string, Picture> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, ReadPicture(std::string(VEXMOR_PICTURE_DIR) + "/" + name + ".png")).first;
  return it->second;
}

TEST(Pictures, EveryPictureIsAFullScreenEightBitRgbaPng) {
  for (const char* name : kPictureNames) {
    SCOPED_TRACE(name);
    const Picture& pic = Built(name);
    ASSERT_TRUE(pic.ok) << "not a readable PNG in " << VEXMOR_PICTURE_DIR;
    EXPECT_EQ(pic.width, 800u);
    EXPECT_EQ(pic.height, 480u);
    EXPECT_EQ(pic.bitDepth, 8);
    EXPECT_EQ(pic.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
  }
}

// The full-scale steps the controller's meters take once the amplifier has reported its model
// ('0' the 60 W amplifier, '1' the 120 W one), as the link's decoder sets them.
struct Steps {
  int fwd, refl, swr, pw;
};

Steps DecodedSteps(char model) {
  TestWorks w;
  char reply[32];
  snprintf(reply, sizeof reply, "ER0002%02X%02X000000000000;", '0', model);
  LastCmdSent(w.get(), 'E', 'R', kCmdReadEeprom2);
  DecodeCatCmd(w.get(), reply, static_cast<int>(strlen(reply)));
  return {number_ofStep_meter_FWD.load(), number_ofStep_meter_REFL.load(), number_ofStep_meter_SWR.load(),
          number_ofStep_meter_PW.load()};
}

Steps StepsOfModel(char model) {
  static const Steps low = DecodedSteps('0'), high = DecodedSteps('1');
  return model == '1' ? high : low;
}

// The pixels of a picture along the needle the supervisor draws for `step` of `steps`, from
// `from` to `to` pixels away from the pivot; the darkest and the lightest of them.
struct Reading {
  double darkest = 255, lightest = 0;
};

Reading AlongNeedle(const Picture& pic, int cx, int cy, float step, int steps, double from, double to) {
  int tx = 0, ty = 0;
  NeedleTip(cx, cy, NeedleAngle(step, steps), &tx, &ty);
  double length = std::hypot(tx - cx, ty - cy);
  Reading r;
  for (double d = from; d <= to; d += 0.5) {
    int x = static_cast<int>(std::lround(cx + (tx - cx) * d / length));
    int y = static_cast<int>(std::lround(cy + (ty - cy) * d / length));
    double l = pic.Luminance(x, y);
    r.darkest = std::min(r.darkest, l);
    r.lightest = std::max(r.lightest, l);
  }
  return r;
}

// The marks of a scale run outward from 166 px to at least 175 px from the pivot.
constexpr double kMarksFrom = 169, kMarksTo = 174;
constexpr double kInk = 110, kPaper = 180;  // luminance of a mark's core; of the face beside it

// What a meter shows: meter 1 the forward power; meter 2 the reflected (or input) power on
// views 1 and 3, the SWR on view 2.
enum Quantity { kForward, kMeter2Power, kSwr };

struct Meter {
  int cx, cy, steps;
};

Meter MeterOf(Quantity q, const Steps& s) {
  if (q == kForward) return {kMeter1X, kMeter1Y, s.fwd};
  return {kMeter2X, kMeter2Y, q == kSwr ? s.swr : s.refl};
}

struct MarkCase {
  const char* picture;
  char model;
  Quantity quantity;
  float value;          // a marked value: ink under its needle
  float below, above;   // values half a step beside it: no ink under their needles (NAN: none)
};

TEST(Pictures, ScaleMarksStandWhereTheSupervisorsNeedlesPoint) {
  const MarkCase cases[] = {
      // Forward power, 0 .. 60 W in 1 W steps on the 60 W model's pictures.
      {"img1", '0', kForward, 0, NAN, 0.5f},
      {"img1", '0', kForward, 10, 9.5f, 10.5f},
      {"img1", '0', kForward, 30, 29.5f, 30.5f},
      {"img1", '0', kForward, 47, 46.5f, 47.5f},
      {"img1", '0', kForward, 60, 59.5f, NAN},
      {"img3", '0', kForward, 30, 29.5f, 30.5f},
      // Forward power, 0 .. 120 W in 2 W steps on the 120 W model's pictures.
      {"img1b", '1', kForward, 0, NAN, 1},
      {"img1b", '1', kForward, 20, 19, 21},
      {"img1b", '1', kForward, 60, 59, 61},
      {"img1b", '1', kForward, 94, 93, 95},
      {"img1b", '1', kForward, 120, 119, NAN},
      {"img3b", '1', kForward, 60, 59, 61},
      // Reflected or input power, 0 .. 60 W in 1 W steps on both models.
      {"img1", '0', kMeter2Power, 5, 4.5f, 5.5f},
      {"img1", '0', kMeter2Power, 30, 29.5f, 30.5f},
      {"img1", '0', kMeter2Power, 55, 54.5f, 55.5f},
      {"img1b", '1', kMeter2Power, 30, 29.5f, 30.5f},
      {"img1b", '1', kMeter2Power, 41, 40.5f, 41.5f},
      // The SWR scale: 1, 1.5, 2, 3, 5, 10 and infinity (100), with finer marks between.
      {"img3", '0', kSwr, 1, NAN, 1.05f},
      {"img3", '0', kSwr, 1.5f, 1.45f, 1.55f},
      {"img3", '0', kSwr, 2, 1.95f, 2.1f},
      {"img3", '0', kSwr, 3, 2.9f, 3.25f},
      {"img3", '0', kSwr, 5, 4.75f, 5.5f},
      {"img3", '0', kSwr, 10, 9.5f, 20},
      {"img3", '0', kSwr, 100, 80, NAN},
      {"img3b", '1', kSwr, 2, 1.95f, 2.1f},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " value " + std::to_string(c.value));
    const Picture& pic = Built(c.picture);
    ASSERT_FALSE(pic.rgba.empty());
    Steps steps = StepsOfModel(c.model);
    Meter m = MeterOf(c.quantity, steps);
    auto step = [&](float v) { return c.quantity == kSwr ? CalcolaSWR(v) : v; };

    EXPECT_LT(AlongNeedle(pic, m.cx, m.cy, step(c.value), m.steps, kMarksFrom, kMarksTo).darkest, kInk);
    for (float beside : {c.below, c.above}) {
      if (std::isnan(beside)) continue;
      EXPECT_GT(AlongNeedle(pic, m.cx, m.cy, step(beside), m.steps, kMarksFrom, kMarksTo).darkest, kPaper)
          << "ink under the needle of " << beside;
    }
  }
}

TEST(Pictures, TheNeedleAtRestCoversNoNumber) {
  // Between the end of the marks and the needle's tip, the needle at either end of its scale
  // crosses only the plain face.
  struct Case {
    const char* picture;
    char model;
    Quantity quantity;
    float value;
  };
  const Case cases[] = {
      {"img1", '0', kForward, 0},      {"img1", '0', kForward, 60},  {"img1b", '1', kForward, 0},
      {"img1b", '1', kForward, 120},   {"img1", '0', kMeter2Power, 0}, {"img1", '0', kMeter2Power, 60},
      {"img3", '0', kSwr, 1},          {"img3", '0', kSwr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " value " + std::to_string(c.value));
    Meter m = MeterOf(c.quantity, StepsOfModel(c.model));
    float step = c.quantity == kSwr ? CalcolaSWR(c.value) : c.value;
    int tx = 0, ty = 0;
    NeedleTip(m.cx, m.cy, NeedleAngle(step, m.steps), &tx, &ty);
    double reach = std::hypot(tx - m.cx, ty - m.cy);
    EXPECT_GT(AlongNeedle(Built(c.picture), m.cx, m.cy, step, m.steps, 189, reach).darkest, kPaper);
  }
}

// Whether two pictures differ anywhere in x0..x1, y0..y1 (inclusive).
bool Differ(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (memcmp(&a.rgba[(static_cast<size_t>(y) * a.width + x) * 4], &b.rgba[(static_cast<size_t>(y) * b.width + x) * 4],
                 4) != 0)
        return true;
  return false;
}

TEST(Pictures, TheModelsDifferOnlyInTheForwardMetersNumbers) {
  // The 120 W scale has its marks where the 60 W scale has them (a needle's step is the same
  // share of either full scale); its numbers tell the two apart, and meter 2 is the same.
  for (auto [low, high] : {std::pair{"img1", "img1b"}, std::pair{"img3", "img3b"}}) {
    SCOPED_TRACE(high);
    const Picture& a = Built(low);
    const Picture& b = Built(high);
    ASSERT_FALSE(a.rgba.empty());
    ASSERT_FALSE(b.rgba.empty());
    EXPECT_TRUE(Differ(a, b, 20, 35, 395, 145)) << "meter 1's numbers";
    EXPECT_FALSE(Differ(a, b, 0, 145, 799, 479)) << "below meter 1's numbers";
    EXPECT_FALSE(Differ(a, b, 405, 0, 799, 479)) << "meter 2";
  }
}

// A rectangle of the screen, x0..x1 and y0..y1 inclusive.
struct Area {
  const char* what;
  int x0, y0, x1, y1;
};

// Every pixel of the area lies between the two luminances.
void ExpectPlain(const Picture& pic, const Area& a, double low, double high) {
  double darkest = 255, lightest = 0;
  for (int y = a.y0; y <= a.y1; ++y)
    for (int x = a.x0; x <= a.x1; ++x) {
      darkest = std::min(darkest, pic.Luminance(x, y));
      lightest = std::max(lightest, pic.Luminance(x, y));
    }
  EXPECT_GE(darkest, low) << a.what;
  EXPECT_LE(lightest, high) << a.what;
}

// Where the program writes over the work pictures, and on what its texts need to stand.
const Area kUnderWhiteText[] = {
    {"status line", 430, 3, 785, 22},
    {"device name", 0, 2, 330, 24},
    {"parameter boxes, notice line, error boxes, link fault", 0, 277, 799, 419},
    {"soft keys", 0, 420, 799, 479},
};
const Area kUnderBlackText[] = {
    {"FORWARD and its value", 150, 140, 265, 184},
    {"REFLECTED, SWR, PWR IN and their values", 530, 140, 665, 184},
    {"frequency", 336, 33, 480, 57},
};

TEST(Pictures, MeterViewsLeaveTheProgramsTextAreasPlain) {
  for (const char* name : {"img1", "img1b", "img3", "img3b"}) {
    SCOPED_TRACE(name);
    const Picture& pic = Built(name);
    ASSERT_FALSE(pic.rgba.empty());
    for (const Area& a : kUnderWhiteText) ExpectPlain(pic, a, 0, 60);
    for (const Area& a : kUnderBlackText) ExpectPlain(pic, a, 200, 255);
  }
}

TEST(Pictures, SpectrumAndStatusBackgroundsAreDarkAndQuiet) {
  const Picture& spectrum = Built("m5a");
  const Picture& status = Built("statusB");
  const Picture& info = Built("status");
  ASSERT_FALSE(spectrum.rgba.empty());
  ASSERT_FALSE(status.rgba.empty());
  ASSERT_FALSE(info.rgba.empty());
  for (const Area& a : kUnderWhiteText) {
    ExpectPlain(spectrum, a, 0, 60);
    ExpectPlain(status, a, 0, 60);
    ExpectPlain(info, a, 0, 60);
  }
  // The info page's rows of white text cover the panel from under the title bar down to the keys.
  ExpectPlain(info, {"info page rows", 0, 30, 799, 419}, 0, 60);
  // The spectrum window holds every layout: labels from column 35 and row 35, grid from row 60,
  // waterfall down to row 244; inside it nothing but an even dark ground.
  ExpectPlain(spectrum, {"spectrum, waterfall, labels and frequency", 14, 35, 786, 268}, 0, 25);
  ExpectPlain(status, {"status and menu pages", 0, 30, 799, 419}, 0, 40);
}

TEST(Pictures, SplashShowsTheModelAndLeavesTheMessagesPlain) {
  const Picture& low = Built("start");
  const Picture& high = Built("start120");
  ASSERT_FALSE(low.rgba.empty());
  ASSERT_FALSE(high.rgba.empty());
  for (const Picture* pic : {&low, &high}) {
    ExpectPlain(*pic, {"countdown and closing message", 290, 368, 799, 410}, 0, 40);
    ExpectPlain(*pic, {"device name", 0, 0, 330, 30}, 0, 40);
  }
  // The two differ in the model's badge and nowhere else.
  EXPECT_TRUE(Differ(low, high, 300, 285, 500, 340)) << "model";
  EXPECT_FALSE(Differ(low, high, 0, 0, 799, 284)) << "above the model";
  EXPECT_FALSE(Differ(low, high, 0, 341, 799, 479)) << "below the model";
}

TEST(Pictures, TheGeneratorDrawsTheSamePicturesEveryTime) {
  char dir[] = "/tmp/vexmor-pictures-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  int status = -1;
  RunCommand(std::string(VEXMOR_PICTURES_BIN) + " " + dir + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  for (const char* name : kPictureNames) {
    SCOPED_TRACE(name);
    std::string again = Slurp(std::string(dir) + "/" + name + ".png");
    EXPECT_FALSE(again.empty());
    EXPECT_TRUE(again == Slurp(std::string(VEXMOR_PICTURE_DIR) + "/" + name + ".png"));
  }
  RunCommand(std::string("rm -rf ") + dir, &status);
}

}  // namespace
