// The meter scales of the work-screen pictures, each mark placed where the supervisor's needle points for its value.
#pragma once

#include <cairo.h>

#include <vector>

enum MarkKind { kMarkMinor, kMarkMedium, kMarkMajor };

// One mark of a scale: the value it stands for, its length, its number ("" for none) and the
// number's size relative to the others.
struct ScaleMark {
  float value;
  MarkKind kind;
  char label[16];
  float labelSize;
};

// A meter's scale: the full-scale steps of its needle, whether its values go through the SWR
// meter's conversion first, its marks, and the values between which it is coloured red.
struct MeterScale {
  int steps = 0;
  bool swr = false;
  std::vector<ScaleMark> marks;
  float redFrom = 0, redTo = 0;  // no red zone when equal
};

// A power scale 0 .. steps watts (a value of v watts moves the needle v of its steps).
MeterScale PowerScale(int steps);
// The SWR scale 1 .. infinity of a needle of `steps` full-scale steps, red from SWR 3 on.
MeterScale SwrScale(int steps);

// Which side of the scale line the marks and numbers stand: outside (the main scale) or inside
// (a second scale sharing the needle).
enum ScaleSide { kScaleOutside, kScaleInside };

// Draws the scale for the needle that turns about (cx, cy).
void DrawScale(cairo_t* cr, int cx, int cy, const MeterScale& scale, ScaleSide side);
// Draws the needle's pivot cap.
void DrawPivot(cairo_t* cr, int cx, int cy);
