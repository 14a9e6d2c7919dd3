// The meter scales of the work-screen pictures, each mark placed where the supervisor's needle points for its value.
#include "meter_face.h"

#include <cmath>
#include <cstdio>

#include "amplifier/telemetry.h"
#include "core/meters.h"
#include "picture_canvas.h"

namespace {

const Rgb kInk = {28, 26, 24};
const Rgb kRedZone = {196, 32, 28};
const Rgb kRedInk = {168, 22, 20};

// Distances from the pivot, in pixels. The needle's tip reaches 185 px straight up and 200 px at
// the ends of the scale, so the marks lie under the needle's last quarter and the numbers beyond
// its tip.
constexpr double kLineRadius = 166;        // the scale line; the main scale's marks go outward from it
constexpr double kInnerLineRadius = 160;   // a second scale's line; its marks go inward
constexpr double kMarkLength[3] = {9, 14, 20};
constexpr double kMarkWidth[3] = {1.2, 1.6, 2.4};
constexpr double kInnerMarkShare = 0.55;   // a second scale's marks are shorter, to keep its numbers clear of the labels
constexpr double kNumberGap = 4;           // between the needle's tip and a number
constexpr double kRedZoneWidth = 6;

struct Direction {
  double x, y;     // unit vector from the pivot towards the needle's tip (screen rows grow downward)
  double reach;    // distance of the tip from the pivot
};

// The meter step the needle stands on for a value of the scale.
float ScaleStep(const MeterScale& scale, float value) { return scale.swr ? CalcolaSWR(value) : value; }

// Where the supervisor's needle points for a value: the line from the pivot to the needle's tip,
// computed by the same functions the supervisor draws it with.
Direction NeedleDirection(int cx, int cy, const MeterScale& scale, float value) {
  int tx = 0, ty = 0;
  NeedleTip(cx, cy, NeedleAngle(ScaleStep(scale, value), scale.steps), &tx, &ty);
  double dx = tx - cx, dy = ty - cy, reach = std::hypot(dx, dy);
  return {dx / reach, dy / reach, reach};
}

double Bearing(Direction d) { return std::atan2(d.y, d.x); }

void Arc(cairo_t* cr, int cx, int cy, double radius, Direction from, Direction to) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, radius, Bearing(from), Bearing(to));
}

ScaleMark Mark(float value, MarkKind kind, const char* label, float labelSize = 1) {
  ScaleMark m{value, kind, {}, labelSize};
  snprintf(m.label, sizeof m.label, "%s", label);
  return m;
}

// The major division of a power scale: the first of 1, 2, 2.5, 5 times a power of ten that
// divides the full scale into at most eight parts.
double MajorDivision(double fullScale) {
  const double kNice[] = {1, 2, 2.5, 5};
  for (double decade = 1;; decade *= 10)
    for (double n : kNice)
      if (fullScale / (n * decade) <= 8) return n * decade;
}

}  // namespace

MeterScale PowerScale(int steps) {
  MeterScale s;
  s.steps = steps;
  if (steps <= 0) return s;
  double major = MajorDivision(steps);
  double minor = major / 10;
  int count = static_cast<int>(std::lround(steps / minor));
  for (int i = 0; i <= count; ++i) {
    float value = static_cast<float>(i * minor);
    if (i % 10 == 0) {
      char label[16];
      snprintf(label, sizeof label, "%g", static_cast<double>(value));
      s.marks.push_back(Mark(value, kMarkMajor, label));
    } else {
      s.marks.push_back(Mark(value, i % 5 == 0 ? kMarkMedium : kMarkMinor, ""));
    }
  }
  return s;
}

MeterScale SwrScale(int steps) {
  MeterScale s;
  s.steps = steps;
  s.swr = true;
  // Numbered where the scale has room, with finer marks between; 100 is the conversion's end (infinite SWR).
  const struct {
    float value;
    MarkKind kind;
    const char* label;
    float labelSize = 1;
  } kMarks[] = {
      {1.0f, kMarkMajor, "1"},  {1.1f, kMarkMinor, ""},    {1.2f, kMarkMinor, ""},  {1.3f, kMarkMinor, ""},
      {1.4f, kMarkMinor, ""},   {1.5f, kMarkMajor, "1.5"}, {1.6f, kMarkMinor, ""},  {1.7f, kMarkMinor, ""},
      {1.8f, kMarkMinor, ""},   {1.9f, kMarkMinor, ""},    {2.0f, kMarkMajor, "2"}, {2.2f, kMarkMinor, ""},
      {2.4f, kMarkMinor, ""},   {2.6f, kMarkMinor, ""},    {2.8f, kMarkMinor, ""},  {3.0f, kMarkMajor, "3"},
      {3.5f, kMarkMinor, ""},   {4.0f, kMarkMajor, "4"},   {4.5f, kMarkMinor, ""},  {5.0f, kMarkMajor, "5"},
      {6.0f, kMarkMedium, ""},  {7.0f, kMarkMajor, "7"},   {8.0f, kMarkMinor, ""},  {9.0f, kMarkMinor, ""},
      {10.0f, kMarkMajor, "10"}, {100.0f, kMarkMajor, "\u221E", 1.5f},
  };
  for (const auto& m : kMarks) s.marks.push_back(Mark(m.value, m.kind, m.label, m.labelSize));
  s.redFrom = 3.0f;
  s.redTo = 100.0f;
  return s;
}

void DrawScale(cairo_t* cr, int cx, int cy, const MeterScale& scale, ScaleSide side) {
  if (scale.steps <= 0 || scale.marks.empty()) return;
  bool outside = side == kScaleOutside;
  double line = outside ? kLineRadius : kInnerLineRadius;
  double outward = outside ? 1 : -1;
  double share = outside ? 1 : kInnerMarkShare;
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

  if (scale.redFrom != scale.redTo) {
    // The red zone lies along the scale line on the side away from the marks.
    SetColour(cr, kRedZone);
    cairo_set_line_width(cr, kRedZoneWidth);
    Arc(cr, cx, cy, line - outward * (kRedZoneWidth / 2 + 1), NeedleDirection(cx, cy, scale, scale.redFrom),
        NeedleDirection(cx, cy, scale, scale.redTo));
    cairo_stroke(cr);
  }

  SetColour(cr, kInk);
  cairo_set_line_width(cr, 1.6);
  Arc(cr, cx, cy, line, NeedleDirection(cx, cy, scale, scale.marks.front().value),
      NeedleDirection(cx, cy, scale, scale.marks.back().value));
  cairo_stroke(cr);

  for (const ScaleMark& m : scale.marks) {
    Direction d = NeedleDirection(cx, cy, scale, m.value);
    // A mark starts inside the scale line's stroke so that the two join without a seam.
    double from = line - outward * 0.8, to = line + outward * kMarkLength[m.kind] * share;
    cairo_set_line_width(cr, kMarkWidth[m.kind]);
    cairo_move_to(cr, cx + d.x * from, cy + d.y * from);
    cairo_line_to(cr, cx + d.x * to, cy + d.y * to);
    cairo_stroke(cr);
  }

  for (const ScaleMark& m : scale.marks) {
    if (m.label[0] == '\0') continue;
    SetFont(cr, kFontBold, (outside ? 19 : 13) * m.labelSize);
    Direction d = NeedleDirection(cx, cy, scale, m.value);
    cairo_text_extents_t e;
    cairo_text_extents(cr, m.label, &e);
    // Half the number's extent along the needle's line, so that its nearest edge keeps its distance.
    double half = (std::fabs(e.width * d.x) + std::fabs(e.height * d.y)) / 2;
    double r = outside ? d.reach + kNumberGap + half : line - kMarkLength[kMarkMajor] * share - kNumberGap - half;
    bool red = scale.redFrom != scale.redTo && m.value >= scale.redFrom && m.value <= scale.redTo;
    SetColour(cr, red ? kRedInk : kInk);
    TextCentred(cr, m.label, cx + d.x * r, cy + d.y * r);
  }
  cairo_restore(cr);
}

void DrawPivot(cairo_t* cr, int cx, int cy) {
  cairo_save(cr);
  // A soft shadow under a dark, slightly domed cap.
  SetColour(cr, {0, 0, 0}, 0.18);
  cairo_arc(cr, cx + 1, cy + 2, 15, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_t* dome = cairo_pattern_create_radial(cx - 4, cy - 4, 1, cx, cy, 13);
  cairo_pattern_add_color_stop_rgb(dome, 0, 0.42, 0.42, 0.44);
  cairo_pattern_add_color_stop_rgb(dome, 1, 0.10, 0.10, 0.11);
  cairo_set_source(cr, dome);
  cairo_arc(cr, cx, cy, 13, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(dome);
  cairo_restore(cr);
}
