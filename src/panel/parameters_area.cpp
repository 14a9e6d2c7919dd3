// The page of the open screen, and on the work screen the parameter area: status boxes, temperatures and supply, notices, debug readouts.
#include <cstdio>
#include <cstring>

#include "amplifier/error_list.h"
#include "amplifier/telemetry.h"
#include "record/shared_text.h"
#include "record/works.h"
#include "display/background_layer.h"
#include "display/fb_graph.h"
#include "display/ttf.h"
#include "panel/labels.h"
#include "panel/menu_model.h"
#include "panel/pages.h"
#include "panel/screen_draw.h"
#include "system/lan_settings.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

constexpr Colour kDebug{250, 0, 0};
constexpr Colour kStatusOutline{200, 200, 200};
constexpr Colour kSupplyOutline{100, 100, 100};
constexpr Colour kSupplyText{0, 200, 0};
constexpr Colour kRemoteFault{250, 0, 0};

struct Notice {
  uint8_t bit;
  const char* text;
};
constexpr Notice kNotices[] = {
    {0x01, "Entering second function..."}, {0x02, "ATU ByPass not saved!"}, {0x04, "Set to Local: Remote Error"},
    {0x10, "Locked operation."},           {0x20, "TUNE not Enabled."},     {0x40, "ByPass active."},
    {0x80, "Waiting for Tune..."},
};

double D(float v) { return static_cast<double>(v); }

void DrawDebug(Works* w, FrameBuffer* fb) {
  char text[96];
  snprintf(text, sizeof text, "PW %04d FWD %04d REFL %04d  (%X) REF:%02.02fW", w->adcIn.load(), w->adcFwd.load(),
           w->adcRefl.load(), w->TinyVamp.load(), D(w->pwrRefl));
  PageText(fb, kSlotRegular20, 15, 245, text, kDebug);
  char mode[32] = "";
  DetermineTumeMemMode(w, mode);
  snprintf(text, sizeof text, "freq %lu L%i,C%i,%s", static_cast<unsigned long>(w->freqMeasured.load()),
           w->TuneL.load(), w->TuneC.load(), mode);
  PageText(fb, kSlotRegular20, 510, 245, text, kDebug);
  snprintf(text, sizeof text, "SWR:%02.02f", D(w->swr));
  PageText(fb, kSlotRegular20, 345, 165, text, kDebug);
  snprintf(text, sizeof text, "PWR IN:%02.01f", D(w->pwrInput));
  PageText(fb, kSlotRegular20, 550, 135, text, kDebug);
}

void DrawNotice(Works* w, FrameBuffer* fb) {
  uint8_t flags = w->NoticeFlags.load();
  const char* text = nullptr;
  for (const Notice& n : kNotices)
    if ((flags & n.bit) != 0) {
      text = n.text;
      break;
    }
  if (text == nullptr && w->tuneState.load() != 0) text = "Press Tune Key to abort";
  if (text != nullptr) PageText(fb, kSlotRegular20, 5, 350, text, kWhite);
  char message[kTuneMessageSize];
  CopyTuneMessage(w, message, sizeof message);
  PageTextRight(fb, kSlotRegular20, 790, 350, message, kWhite);
}

// The label of the last band row whose edges hold the frequency; "NOPA" in the 26..28 MHz range.
void BandText(Works* w, char* out, size_t size) {
  int32_t f = w->freqHz.load();
  if (f >= 26000000 && f <= 28000000) {
    snprintf(out, size, "NOPA");
    return;
  }
  int band = -1;
  int n = w->NumBands.load();
  for (int i = 0; i < n && i < kMaxBands; ++i)
    if (f >= w->BandTable[i].low.load() && f <= w->BandTable[i].high.load()) band = i;
  char label[sizeof w->BandTable[0].label] = "---";
  if (band >= 0) ReadSharedText(label, w->BandTable[band].label);
  snprintf(out, size, "Band:%s", label);
}

// The texts of the status boxes and of the temperatures and supply, as a pass shows them.
struct WorkBoxes {
  bool shown;  // the parameter area is on the screen
  char status[7][32];
  bool remoteFault;
  char supplies[2][96];
};

bool SameBoxes(const WorkBoxes& a, const WorkBoxes& b) {
  if (a.shown != b.shown || a.remoteFault != b.remoteFault) return false;
  for (int i = 0; i < 7; ++i)
    if (strcmp(a.status[i], b.status[i]) != 0) return false;
  return strcmp(a.supplies[0], b.supplies[0]) == 0 && strcmp(a.supplies[1], b.supplies[1]) == 0;
}

void FormatWorkBoxes(Works* w, WorkBoxes* out) {
  char (&texts)[7][32] = out->status;
  GetLblInterface(w->ModeWorkIdx.load(), texts[0]);
  snprintf(texts[1], sizeof texts[1], "%s", (w->ampState0.load() & 1) != 0 ? "Coax:RX+TX" : "  Coax:RTX");
  BandText(w, texts[2], sizeof texts[2]);
  if (w->ampBypass.load() == 1)
    snprintf(texts[3], sizeof texts[3], "Att %s", "StdBy");
  else
    snprintf(texts[3], sizeof texts[3], "Att %sdB", AttVectStr[w->attenuator.load() & 3]);
  snprintf(texts[4], sizeof texts[4], "Ant %d", w->antenna.load() + 1);
  snprintf(texts[5], sizeof texts[5], "%s", w->TunerBypassed.load() != 0 ? "Atu: ByP" : "Atu: On");
  bool remote = w->LocalRemote.load() == 1;
  snprintf(texts[6], sizeof texts[6], "%s", remote ? "Remote" : "Local");
  out->remoteFault = remote && w->RemoteError.load() == 1;

  bool f = w->TempMode.load() == 1;
  auto t = [f](float c) { return D(f ? ConversionCelsius_to_Fahrenheit(c) : c); };
  snprintf(out->supplies[0], sizeof out->supplies[0],
           f ? "PA1:%04.01f°F   P2:%04.01f°F    CPU:%04.01f°F" : "PA1:%04.01f°C   P2:%04.01f°C    CPU:%04.01f°C",
           t(w->temp1), t(w->temp2), t(w->cpuTemp));
  float volts = CalvTensVadcAmp(w, w->TinyVamp.load());
  double amps = D(DrainCurrentAmperes(w->current));
  if (w->ee2Byte1.load() != '1' && volts > 20.0f)
    snprintf(out->supplies[1], sizeof out->supplies[1], "PA Voltage: -----       Current: %04.01fA", amps);
  else
    snprintf(out->supplies[1], sizeof out->supplies[1], "PA Voltage: %04.01fV       Current: %04.01fA", D(volts), amps);
}

// The status boxes, and the temperatures and supply in their two boxes.
void DrawWorkBoxes(FrameBuffer* fb, const WorkBoxes& boxes) {
  struct Box {
    int x0, x1, textX;
  };
  constexpr Box kBoxes[7] = {{1, 110, 10},   {115, 260, 125}, {265, 400, 275}, {405, 520, 415},
                             {525, 600, 535}, {605, 710, 615}, {715, 799, 725}};
  for (int i = 0; i < 7; ++i) {
    DrawRectOn(fb, kBoxes[i].x0, 278, kBoxes[i].x1, 303, kStatusOutline.r, kStatusOutline.g, kStatusOutline.b);
    Colour c = i == 6 && boxes.remoteFault ? kRemoteFault : kCyan;
    // A text too wide for its box moves left to end inside it, rather than run past the panel's edge.
    int x = kBoxes[i].textX;
    int room = kBoxes[i].x1 - 2 - getStringSpace(kSlotRegular20, boxes.status[i]);
    if (room < x) x = room > kBoxes[i].x0 + 2 ? room : kBoxes[i].x0 + 2;
    PageText(fb, kSlotRegular20, x, 298, boxes.status[i], c);
  }
  DrawRectOn(fb, 1, 307, 400, 332, kSupplyOutline.r, kSupplyOutline.g, kSupplyOutline.b);
  DrawRectOn(fb, 405, 307, 799, 332, kSupplyOutline.r, kSupplyOutline.g, kSupplyOutline.b);
  PageText(fb, kSlotRegular20, 10, 327, boxes.supplies[0], kSupplyText);
  PageText(fb, kSlotRegular20, 415, 327, boxes.supplies[1], kSupplyText);
}

// The boxes as last drawn into a background. Their rows: the outlines from 278 to 332, the texts
// of the 20-pixel slot on baselines 298 and 327 between them; the margin above keeps any glyph inside.
BackgroundLayer g_boxesLayer{270, 335, nullptr, 0, {}};
WorkBoxes g_boxesInBackground{};

// A save that failed names the file it could not write (the old one stays), on the message row
// while that row is free; below the spectrum settings, whose last row reaches it, just above the
// soft-key bar.
void DrawSaveFailure(Works* w, FrameBuffer* fb) {
  static constexpr const char* kFiles[] = {"", "setup.txt", "filter.txt", "plotter.txt", "LAN settings", "bank table"};
  uint8_t which = w->SaveFailed.load();
  if (which == kSaveFailNone || which >= sizeof kFiles / sizeof kFiles[0]) return;
  char text[112];
  // A LAN setting refused for its value says why, so that the user can put it right.
  const char* refusal = which == kSaveFailLan ? LanRefusalText() : "";
  if (refusal[0] != '\0') {
    snprintf(text, sizeof text, "NOT SAVED: %s", refusal);
  } else {
    snprintf(text, sizeof text, "NOT SAVED: %s could not be written", kFiles[which]);
  }
  PageText(fb, kSlotRegular20, 5, (w->ScreenFlags.load() & 0x08) != 0 ? 414 : 400, text, kRed);
}

}  // namespace

void DrawWorkParameters(Works* w, bool boxesInBackground) {
  FrameBuffer* fb = w->fbScreen;
  if (w->EnableDebug.load() != 0) DrawDebug(w, fb);
  DrawNotice(w, fb);
  if (boxesInBackground) return;
  WorkBoxes boxes{};
  FormatWorkBoxes(w, &boxes);
  DrawWorkBoxes(fb, boxes);
}

bool WorkParametersShown(Works* w) {
  if (w->LinkFault.load() > 0) return false;
  Screen screen = w->screen.load();
  if (MenuPageOpen(screen) || (w->ServiceFlags.load() & kServiceFirmwareStarted) != 0) return false;
  uint8_t flags = w->ScreenFlags.load();
  return (flags & 0x0E) == 0 && flags != 1;
}

void PutWorkBoxesInBackground(Works* w) {
  FrameBuffer* fb = w->fbScreen;
  if (fb == nullptr) return;
  DrawGuard guard;
  WorkBoxes boxes{};
  boxes.shown = WorkParametersShown(w);
  if (boxes.shown) FormatWorkBoxes(w, &boxes);
  if (!LayerNeedsDrawing(&g_boxesLayer, fb, SameBoxes(g_boxesInBackground, boxes))) return;
  if (boxes.shown) {
    FrameBuffer background = BackgroundOf(fb);
    DrawWorkBoxes(&background, boxes);
  }
  g_boxesInBackground = boxes;
}

void DrawParameters(Works* w, bool boxesInBackground) {
  if (w->LinkFault.load() > 0) return;
  FrameBuffer* fb = w->fbScreen;
  uint8_t shutdown = w->ShutdownState.load();
  if (shutdown == 1 || shutdown == 2) PageText(fb, kSlotRegular20, 5, 400, "Release Button to Shut Down", kWhite);
  if (shutdown >= kShutdownPowerOff) PageText(fb, kSlotRegular20, 5, 400, "Shut Down...", kWhite);
  Screen screen = w->screen.load();
  uint8_t flags = w->ScreenFlags.load();
  bool rowTaken = shutdown != 0 || (w->ServiceFlags.load() & kServiceFirmwareStarted) != 0 ||
                  (MenuPageOpen(screen) && (w->NoticeFlags.load() & kNoticeMenuLock) != 0) ||
                  (flags == 0 && ExistAnError(w) >= 0);  // the list is read under its own lock
  if (!rowTaken) DrawSaveFailure(w, fb);
  if (MenuPageOpen(screen)) {
    DrawMenuPage(w);
    return;
  }
  if ((w->ServiceFlags.load() & kServiceFirmwareStarted) != 0)
    PageText(fb, kSlotRegular20, 10, 400, "FW UPDATE: please update firmware with FlashMagic and then reset hardware",
             kWhite);
  else if ((flags & 0x02) != 0)
    DrawMemoryTablePage(w);
  else if ((flags & 0x04) != 0)
    DrawFilterPage(w);
  else if ((flags & 0x08) != 0)
    DrawSpectrumSettingsPage(w);
  else if (flags != 1)
    DrawWorkParameters(w, boxesInBackground);
}
