// The drawing of one supervisor pass: the work screen composed in the draw frame and presented at once.
#include "core/work_screen.h"

#include <cstdio>

#include "core/meters.h"
#include "record/shared_text.h"
#include "record/works.h"
#include "display/fb_graph.h"
#include "display/png_image.h"
#include "display/spectrum_grid.h"
#include "display/ttf.h"
#include "display/waterfall.h"
#include "panel/labels.h"
#include "panel/pages.h"
#include "panel/work_image.h"
#include "platform/framebuffer_device.h"
#include "transceiver/ext_io.h"
#include "tuner/band_plan.h"
#include "tuner/plot_table.h"

namespace {

// The system's white and the meters' colours.
constexpr int kWhite = 250;

// Font slots of the supervisor's texts.
constexpr int kSlotSmall = 6;    // status line and device name
constexpr int kSlotMessage = 8;  // link fault, meter labels and values

void DrawLinkFault(Works* w) {
  char text[sizeof w->LinkFaultText + 8];
  snprintf(text, sizeof text, "Error! %s", w->LinkFaultText);
  putString(kSlotMessage, 100, 400, text, kWhite, kWhite, kWhite, w->fbScreen);
}

// The name of the device in the top left corner, when it has one.
void DrawDeviceName(Works* w) {
  if (w->DeviceName[0] != '\0') putString(kSlotSmall, 10, 17, w->DeviceName, kWhite, kWhite, kWhite, w->fbScreen);
}

void DrawStatusLine(Works* w) {
  char text[160];
  FormatStatusText(w, text, sizeof text);
  putString(kSlotSmall, 780 - getStringSpace(kSlotSmall, text), 17, text, kWhite, kWhite, kWhite, w->fbScreen);
}

// A needle three pixels wide: the same line from the pivot and from the pixels left and right of it.
void DrawNeedle(FrameBuffer* fb, int cx, int cy, float angle, int r, int g, int b) {
  for (int dx = -1; dx <= 1; ++dx) {
    int x = 0, y = 0;
    NeedleTip(cx + dx, cy, angle, &x, &y);
    DrawLine(cx + dx, cy, x, y, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), fb, 0);
  }
}

// Both meters with the angles and texts of this pass. The needles go over the texts, as a
// needle over its printed face, so that each stays whole. A peak needle goes under its main
// needle, so that the main needle stays red where the two coincide (a steady carrier).
void DrawMeters(Works* w) {
  FrameBuffer* fb = w->fbScreen;
  DrawFreq(w);
  putString(kSlotMessage, 155, 160, "FORWARD", 0, 0, 0, fb);
  putString(kSlotMessage, 180, 180, w->meterText1, 0, 0, 0, fb);
  switch (w->ViewType.load()) {
    case 2:
      putString(kSlotMessage, 570, 160, "SWR", 0, 0, 0, fb);
      putString(kSlotMessage, 580, 180, w->meterText2, 0, 0, 0, fb);
      break;
    case 3:
      putString(kSlotMessage, 560, 160, "PWR IN", 0, 0, 0, fb);
      putString(kSlotMessage, 570, 180, w->meterText2, 0, 0, 0, fb);
      break;
    default:
      putString(kSlotMessage, 535, 160, "REFLECTED", 0, 0, 0, fb);
      putString(kSlotMessage, 565, 180, w->meterText2, 0, 0, 0, fb);
      break;
  }

  bool peak = w->EnablePwrPeak.load() == 1;
  if (peak) DrawNeedle(fb, kMeter1X, kMeter1Y, w->meterAngle[1].load(), 0, 0, 0);
  DrawNeedle(fb, kMeter1X, kMeter1Y, w->meterAngle[0].load(), 255, 0, 0);
  if (peak) DrawNeedle(fb, kMeter2X, kMeter2Y, w->meterAngle[3].load(), 0, 0, 0);
  DrawNeedle(fb, kMeter2X, kMeter2Y, w->meterAngle[2].load(), 255, 0, 0);
}

// The spectrum as the compose last copied it from the EXT IO link; a pass whose copy cannot take
// the link's lock draws the previous spectrum again. Used under the drawing lock only.
float g_spectrum[kSpectrumTracePoints];

// The plot entry that scales the grid: the band's, or the last entry outside every band.
const PlotEntry& GridScale(Works* w) {
  int band = SearchBandaIdx(w);
  return w->PlotterTable[band >= 0 && band < kPlotEntries - 1 ? band : kPlotEntries - 1];
}

// The spectrum views: a new layout when one was asked for, then the waterfall (when shown) and
// the grid with the trace and the frequency, both with the band's plot offset.
void DrawSpectrumView(Works* w) {
  // The request is taken before the layout reads the settings, so that one made meanwhile (a menu
  // confirmation on the scanner thread) stays for the next pass.
  if ((w->SpectrumFlags.fetch_and(static_cast<uint8_t>(~0x80)) & 0x80) != 0) InitGrid(w);
  getSpectrumTrace(g_spectrum, w);
  double offset = LoadOffsetBanda(w);
  if ((w->SpectrumFlags.load() & 1) != 0) DrawWaterfall(w, offset, g_spectrum);
  DrawGrid(w, offset, GridScale(w), g_spectrum);
}

}  // namespace

void FormatStatusText(Works* w, char* out, size_t size) {
  // The probes rewrite both texts while the pass draws.
  char lan[sizeof w->lanStatusText], date[sizeof w->dateTimeText];
  ReadSharedText(lan, w->lanStatusText);
  ReadSharedText(date, w->dateTimeText);
  if (w->UiUpdateState.load() != 0)
    snprintf(out, size, "SW UPDATE   %s %s", lan, date);
  else if (lan[0] == 'N' || (lan[0] != '\0' && lan[1] == 'o'))
    snprintf(out, size, "%s", lan);
  else
    snprintf(out, size, "%s %s", lan, date);
}

void DrawWorkScreen(Works* w, WorkScreenRequest* request) {
  DrawGuard guard;
  if (w->running.load() == 0) return;
  bool saver = w->ScreenSaverOn.load() != 0;
  FrameBuffer* fb = w->fbScreen;
  // A saver that came on and went again within the pass (a frequency change, a transmission)
  // leaves the work screen as it is.
  bool saverStarted = request->saverStarted && saver;
  request->saverStarted = false;
  if (saverStarted) {
    snprintf(w->ImageName, sizeof w->ImageName, "%s", StartPictureName(w));
    if (fb != nullptr) getPng(w, 1);
  } else if (!saver && w->workImageRequest.load() == 1) {
    w->workImageRequest = 0;
    SetWorkImg(w);
  }
  if (fb == nullptr) return;

  // The soft-key bar and the parameter area's boxes are kept in the background, so that the
  // restore brings them along; the saver's picture has neither.
  if (!saver) {
    PutSoftKeyBarInBackground(w);
    PutWorkBoxesInBackground(w);
  }
  fbSetBack(fb);
  if (w->LinkFault.load() > 0) DrawLinkFault(w);
  if (saver) {
    // The saver's picture is the background, so that the device name is drawn on every pass:
    // drawn once, the next pass's restore would wipe it.
    DrawDeviceName(w);
  } else {
    if (w->ScreenFlags.load() != 1) DrawStatusLine(w);
    DrawDeviceName(w);
    uint8_t view = w->ViewType.load();
    if (w->ScreenFlags.load() == 0) {
      if (view <= 3)
        DrawMeters(w);
      else if (view == 4 || view == 5)
        DrawSpectrumView(w);
    }
    // The page of the open screen over the work screen and its soft-key bar.
    DrawPageLayer(w, request->params);
  }
  fbRealize(fb);
}
