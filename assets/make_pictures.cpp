// Writes the front panel's background pictures (splash, status page, meter views, spectrum view) as PNG files into a directory.
//
// Usage: vexmor-pictures DIR
//
// The meter scales come from the controller's own needle geometry and full-scale steps, so that
// a needle the supervisor draws for 30 W points at the 30 W mark. Every text the program writes
// over a picture (status line, meter labels and values, frequency, parameter boxes, messages,
// soft keys) falls on a plain area of a colour its text colour reads well on.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "amplifier/amp_decoder.h"
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "record/defaults.h"
#include "record/globals.h"
#include "core/meters.h"
#include "record/works.h"
#include "meter_face.h"
#include "picture_canvas.h"

namespace {

// The panel's colours.
const Rgb kStrip = {11, 13, 16};       // status line along the top (white text)
const Rgb kPanelTop = {27, 30, 35};    // the dark panel around the windows
const Rgb kPanelBottom = {17, 19, 23};
const Rgb kKeyBar = {16, 16, 18};      // behind the soft keys (the program fills the keys (40, 40, 40))
const Rgb kBezel = {58, 62, 68};
const Rgb kBezelEdge = {88, 93, 100};
const Rgb kIvoryTop = {250, 246, 230};  // the meter face (black labels and frequency)
const Rgb kIvoryBottom = {240, 232, 210};
const Rgb kScreenTop = {12, 16, 22};    // the spectrum window (grey grid, white trace, orange frequency)
const Rgb kScreenBottom = {7, 9, 13};
const Rgb kAmber = {250, 150, 0};
const Rgb kEngraving = {150, 140, 118};

// Areas of the screen, in pixels. The status line's text stands on row 17 (right-aligned to
// 780, the device name on the left); the window holds the meters or the spectrum (its grid,
// labels, waterfall and the frequency above them), the parameter boxes start on row 278, the
// messages and error boxes follow, and the soft keys fill rows 420 .. 479.
constexpr int kStripBottom = 27;
constexpr double kWindowLeft = 8, kWindowRight = 792, kWindowTop = 29, kWindowBottom = 274;
constexpr double kBezelWidth = 3;
constexpr int kKeyBarTop = 420;

void FillRect(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c) {
  SetColour(cr, c);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(cr);
}

void VerticalGradient(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb top, Rgb bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r / 255, top.g / 255, top.b / 255);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r / 255, bottom.g / 255, bottom.b / 255);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

void RoundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The dark panel of the work and status pages: status line, panel, soft-key bar.
void DrawPanel(cairo_t* cr) {
  VerticalGradient(cr, 0, kStripBottom, kPictureWidth, kKeyBarTop, kPanelTop, kPanelBottom);
  FillRect(cr, 0, 0, kPictureWidth, kStripBottom, kStrip);
  FillRect(cr, 0, kStripBottom, kPictureWidth, kStripBottom + 1, {44, 48, 54});
  FillRect(cr, 0, kKeyBarTop, kPictureWidth, kPictureHeight, kKeyBar);
}

// The window of the meters or the spectrum: a bezel and a face filled from `top` to `bottom`.
void DrawWindow(cairo_t* cr, Rgb top, Rgb bottom) {
  SetColour(cr, kBezel);
  RoundedRect(cr, kWindowLeft, kWindowTop, kWindowRight, kWindowBottom, 9);
  cairo_fill(cr);
  SetColour(cr, kBezelEdge);
  cairo_set_line_width(cr, 1);
  RoundedRect(cr, kWindowLeft + 0.5, kWindowTop + 0.5, kWindowRight - 0.5, kWindowBottom - 0.5, 8.5);
  cairo_stroke(cr);

  double x0 = kWindowLeft + kBezelWidth, y0 = kWindowTop + kBezelWidth;
  double x1 = kWindowRight - kBezelWidth, y1 = kWindowBottom - kBezelWidth;
  cairo_save(cr);
  RoundedRect(cr, x0, y0, x1, y1, 6);
  cairo_clip(cr);
  VerticalGradient(cr, x0, y0, x1, y1, top, bottom);
  // A faint shade under the bezel's top edge gives the face its depth.
  cairo_pattern_t* shade = cairo_pattern_create_linear(0, y0, 0, y0 + 7);
  cairo_pattern_add_color_stop_rgba(shade, 0, 0, 0, 0, 0.16);
  cairo_pattern_add_color_stop_rgba(shade, 1, 0, 0, 0, 0);
  cairo_set_source(cr, shade);
  cairo_paint(cr);
  cairo_pattern_destroy(shade);
  cairo_restore(cr);
}

// The two meters on the ivory face: meter 1 forward power, meter 2 as given (with an optional
// second scale inside the first, for a second quantity on a different scale).
void MeterPicture(cairo_t* cr, const MeterScale& meter1, const MeterScale& meter2, const MeterScale* meter2Inner) {
  DrawPanel(cr);
  DrawWindow(cr, kIvoryTop, kIvoryBottom);
  cairo_save(cr);
  RoundedRect(cr, kWindowLeft + kBezelWidth, kWindowTop + kBezelWidth, kWindowRight - kBezelWidth,
              kWindowBottom - kBezelWidth, 6);
  cairo_clip(cr);
  DrawScale(cr, kMeter1X, kMeter1Y, meter1, kScaleOutside);
  DrawScale(cr, kMeter2X, kMeter2Y, meter2, kScaleOutside);
  if (meter2Inner != nullptr) DrawScale(cr, kMeter2X, kMeter2Y, *meter2Inner, kScaleInside);
  DrawPivot(cr, kMeter1X, kMeter1Y);
  DrawPivot(cr, kMeter2X, kMeter2Y);
  // The maker's name between the meters, below the place of the transmit mark.
  SetColour(cr, kEngraving);
  SetFont(cr, kFontBold, 13);
  TextSpaced(cr, "VEXMOR", 400, 250, 3);
  cairo_restore(cr);
}

// The spectrum views' background: a dark, quiet window that holds every layout of the spectrum
// (grid from row 60, labels from column 35, waterfall down to row 244, frequency above the grid).
void SpectrumPicture(cairo_t* cr) {
  DrawPanel(cr);
  DrawWindow(cr, kScreenTop, kScreenBottom);
}

// The status and menu pages' background: the plain panel.
void StatusPicture(cairo_t* cr) { DrawPanel(cr); }

// The splash: the product's name and its model on a dark ground; the start-up countdown and the
// closing message are written over rows 370 .. 410, the device name in the top left corner.
void SplashPicture(cairo_t* cr, const char* model) {
  cairo_pattern_t* ground = cairo_pattern_create_radial(400, 190, 20, 400, 240, 520);
  cairo_pattern_add_color_stop_rgb(ground, 0, 0.13, 0.145, 0.17);
  cairo_pattern_add_color_stop_rgb(ground, 1, 0.02, 0.025, 0.03);
  cairo_set_source(cr, ground);
  cairo_paint(cr);
  cairo_pattern_destroy(ground);

  SetColour(cr, kIvoryTop);
  SetFont(cr, kFontBold, 104);
  TextSpaced(cr, "VEXMOR", 400, 200, 10);
  SetColour(cr, kAmber);
  cairo_rectangle(cr, 230, 222, 340, 2);
  cairo_fill(cr);
  SetColour(cr, {176, 178, 182});
  SetFont(cr, kFontRegular, 21);
  TextSpaced(cr, "HF LINEAR AMPLIFIER \u00B7 AUTOMATIC ANTENNA TUNER", 400, 262, 2);

  // The model in an outlined badge.
  SetFont(cr, kFontBold, 30);
  cairo_text_extents_t e;
  cairo_text_extents(cr, model, &e);
  double w = e.x_advance + 40, x0 = 400 - w / 2;
  SetColour(cr, kAmber);
  cairo_set_line_width(cr, 2);
  RoundedRect(cr, x0, 292, x0 + w, 336, 8);
  cairo_stroke(cr);
  TextCentred(cr, model, 400, 314);
}

// The meters' full-scale steps as the controller holds them once the amplifier has reported
// its model: the defaults, then the identity page with the model byte, decoded by the link's decoder.
struct MeterSteps {
  int fwd, refl, swr, pw;
};

MeterSteps StepsForModel(Works* w, char model) {
  InitGlobalVar(w);
  char reply[32];
  snprintf(reply, sizeof reply, "ER0002%02X%02X000000000000;", '0', model);
  LastCmdSent(w, 'E', 'R', kCmdReadEeprom2);
  DecodeCatCmd(w, reply, static_cast<int>(strlen(reply)));
  return {number_ofStep_meter_FWD.load(), number_ofStep_meter_REFL.load(), number_ofStep_meter_SWR.load(),
          number_ofStep_meter_PW.load()};
}

bool MakeDirectory(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      fprintf(stderr, "make_pictures: %s: %s\n", part.c_str(), strerror(errno));
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  if (!MakeDirectory(dir) || !LoadPictureFonts()) return 1;

  auto works = std::make_unique<Works>();
  MeterSteps low = StepsForModel(works.get(), '0');
  MeterSteps high = StepsForModel(works.get(), '1');

  // The faces of one model. Meter 2 of views 1 and 3 shows the reflected or the input power:
  // one scale when both have the same full scale, else the input power's inside the reflected one's.
  struct Faces {
    MeterScale fwd, refl, input, swr;
    bool twoScales;
  };
  auto faces = [](const MeterSteps& s) {
    return Faces{PowerScale(s.fwd), PowerScale(s.refl), PowerScale(s.pw), SwrScale(s.swr), s.pw != s.refl};
  };
  const Faces f60 = faces(low), f120 = faces(high);
  auto powerViews = [](cairo_t* cr, const Faces& f) {
    MeterPicture(cr, f.fwd, f.refl, f.twoScales ? &f.input : nullptr);
  };

  int failures = 0;
  auto save = [&](const char* name, auto draw) {
    cairo_t* cr = OpenCanvas();
    if (cr == nullptr) {
      ++failures;
      return;
    }
    draw(cr);
    std::string path = dir + "/" + name + ".png";
    if (!SavePicturePng(cr, path.c_str())) ++failures;
    CloseCanvas(cr);
  };
  save("start", [](cairo_t* cr) { SplashPicture(cr, "60 W"); });
  save("start120", [](cairo_t* cr) { SplashPicture(cr, "120 W"); });
  save("statusB", StatusPicture);
  save("status", StatusPicture);
  save("img1", [&](cairo_t* cr) { powerViews(cr, f60); });
  save("img1b", [&](cairo_t* cr) { powerViews(cr, f120); });
  save("img3", [&](cairo_t* cr) { MeterPicture(cr, f60.fwd, f60.swr, nullptr); });
  save("img3b", [&](cairo_t* cr) { MeterPicture(cr, f120.fwd, f120.swr, nullptr); });
  save("m5a", SpectrumPicture);
  FreePictureFonts();
  return failures == 0 ? 0 : 1;
}
