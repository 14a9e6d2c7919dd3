// The soft-key bar: key boxes, hold marks, the labels of the open screen, and the run-time label functions.
#include "panel/labels.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "record/works.h"
#include "display/background_layer.h"
#include "display/fb_graph.h"
#include "panel/menu_model.h"
#include "panel/pages.h"
#include "panel/panel_keys.h"
#include "panel/parameter_edit.h"
#include "panel/screen_draw.h"
#include "tuner/tune_value.h"

const char MODEwork[3][12] = {"Generic", "PXRNEB", " FT-817"};

namespace {

// Guards the label texts: written by the key actions, the link and the tuning, read by the pass.
std::mutex labelLock;

constexpr int kBarTop = 420, kBarBottom = 479;
constexpr int kBoxLeft[6] = {0, 133, 266, 399, 532, 665};
constexpr int kBoxRight[6] = {130, 263, 396, 529, 662, 799};  // first column past the box
constexpr int kBorderLeft[6] = {1, 134, 267, 400, 533, 666};
constexpr int kBorderRight[6] = {130, 263, 396, 530, 663, 799};
constexpr int kBorderX[6] = {130, 263, 396, 529, 662, 799};
constexpr int kLine1X[6] = {20, 143, 276, 409, 542, 675};
constexpr int kLine2X[6] = {25, 153, 286, 419, 552, 695};
constexpr Colour kBoxFill{40, 40, 40};
constexpr Colour kBorder{120, 120, 120};

// The label set of the open screen while it is `screen`.
bool Open(Works* w, Screen screen) { return w->screen.load() == screen; }

void SetLabelf(Screen screen, int key, int line, const char* format, long value) {
  char text[24];
  snprintf(text, sizeof text, format, value);
  SetKeyLabel(screen, key, line, text);
}

void DrawKeyBoxes(FrameBuffer* fb, uint8_t flags) {
  for (int k = 0; k < 6; ++k) FillRows(fb, kBoxLeft[k], kBoxRight[k], kBarTop, kBarBottom, kBoxFill);
  if ((flags & 0x01) != 0) FillRows(fb, 2, 128, 478, 479, kOrange);
  if ((flags & 0x20) != 0) FillRows(fb, 667, 797, 478, 479, kOrange);
  for (int k = 0; k < 6; ++k) {
    DrawHorizontalLine(kBorderLeft[k], kBarTop, kBorderRight[k], kBorder.r, kBorder.g, kBorder.b, fb, 0);
    DrawLine(kBorderX[k], kBarTop, kBorderX[k], kBarBottom, kBorder.r, kBorder.g, kBorder.b, fb, 0);
  }
}

// The tuner page: the second line of the key of the next tuning type tells whether a tuning runs.
void TuneStateLabel(Works* w) {
  if ((w->TUNEenabled.load() & 0x80) != 0) return;
  TunerKey key = w->FineTuneNext.load() == 1 ? TunerKey::TuneFine : TunerKey::Tune;
  SetKeyLabel(Screen::Tuner, KeyNumber(key), 2, w->tuneState.load() != 0 ? "    On" : "   Off");
}

void WorkScreenLabels(Works* w) {
  SetLabelf(Screen::Work, KeyNumber(WorkKey::Ant), 2, "     %ld", w->antenna.load() + 1L);
  SetAttenuatorLabel(w);
  SetModeWorkLabel(w);
  SetLabelf(Screen::Work, KeyNumber(WorkKey::View), 2, "    %ld", static_cast<long>(w->ViewType.load()));
}

// The edited item of the menu item editor is an address (its < and > keys move between octets).
bool EditingAddress(Works* w) {
  int item = w->MenuItem.load();
  return item >= 0 && item < kMenuItems && menuPar[item].address == 1;
}

// What the bar shows: the label set of the open screen with its flags, and the two keys a pass
// may show otherwise (the blank arrows of the menu item editor, "RESET" on key 6).
struct BarContent {
  SoftKeySet set;
  bool blankArrows;
  bool resetKey;
};

bool SameBar(const BarContent& a, const BarContent& b) {
  if (a.set.flags != b.set.flags || a.blankArrows != b.blankArrows || a.resetKey != b.resetKey) return false;
  for (int k = 0; k < 6; ++k)
    if (strcmp(a.set.line1[k], b.set.line1[k]) != 0 || strcmp(a.set.line2[k], b.set.line2[k]) != 0) return false;
  return true;
}

// Brings the run-time labels up to date and takes what the bar of the open screen shows.
BarContent CurrentBar(Works* w) {
  Screen screen = w->screen.load();
  if (ScreenIndex(screen) < 0 || ScreenIndex(screen) >= kMenuScreens) screen = Screen::Work;
  if (screen == Screen::Tuner) TuneStateLabel(w);
  if (screen == Screen::Work) WorkScreenLabels(w);
  SetFilterStepLbl(w);
  LblCOPY(w);
  LblRESET(w);
  LabelSAVEATU(w);
  ImpostaLblManuale(w);
  LabelByPassATU(w);
  LblMenuAntenna(w);
  BarContent bar;
  {
    // A copy of the set, so that the drawing holds no lock the key actions wait for.
    std::lock_guard<std::mutex> hold(labelLock);
    bar.set = Novamenu[ScreenIndex(screen)];
  }
  bar.blankArrows = screen == Screen::MenuEdit && !EditingAddress(w);
  bar.resetKey = (screen == Screen::Work || screen == Screen::Tuner) && VerifyError(w) == 1;
  return bar;
}

// Key boxes, borders, hold marks and labels into fb's draw frame.
void DrawBar(FrameBuffer* fb, const BarContent& bar) {
  DrawKeyBoxes(fb, bar.set.flags);
  for (int k = 0; k < kPanelKeys; ++k) {
    const int key = k + 1;
    if (bar.blankArrows && (key == KeyNumber(MenuEditKey::Left) || key == KeyNumber(MenuEditKey::Right))) {
      PageText(fb, kSlotBold24, kLine1X[k], 445, " ", kOrange);
      PageText(fb, kSlotRegular22, kLine2X[k], 472, " ", kOrange);
      continue;
    }
    // Key 6 of the work screen and the tuner page, VIEW and MANUAL, acknowledges the errors.
    if (bar.resetKey && key == KeyNumber(WorkKey::View)) {
      PageText(fb, kSlotBold24, 690, 445, "RESET", kOrange);
      PageText(fb, kSlotRegular22, 695, 472, " Error ", kOrange);
      continue;
    }
    PageText(fb, kSlotBold24, kLine1X[k], 445, bar.set.line1[k], kOrange);
    PageText(fb, kSlotRegular22, kLine2X[k], 472, bar.set.line2[k], kOrange);
  }
}

// The bar as last drawn into a background. Its rows: the boxes start on row 420, the tallest
// glyphs of the 24-pixel labels on baseline 445 a few rows below it; the margin keeps any glyph inside.
BackgroundLayer g_barLayer{400, 480, nullptr, 0, {}};
BarContent g_barInBackground{};

}  // namespace

void PutSoftKeyBarInBackground(Works* w) {
  FrameBuffer* fb = w->fbScreen;
  if (fb == nullptr) return;
  DrawGuard guard;
  BarContent bar = CurrentBar(w);
  if (!LayerNeedsDrawing(&g_barLayer, fb, SameBar(g_barInBackground, bar))) return;
  FrameBuffer background = BackgroundOf(fb);
  DrawBar(&background, bar);
  g_barInBackground = bar;
}

void SetKeyLabel(Screen screen, int key, int line, const char* text) {
  int set = ScreenIndex(screen);
  if (set < 0 || set >= kMenuScreens || key < 1 || key > kPanelKeys || (line != 1 && line != 2)) return;
  std::lock_guard<std::mutex> hold(labelLock);
  char* dst = line == 1 ? Novamenu[set].line1[key - 1] : Novamenu[set].line2[key - 1];
  size_t n = strnlen(text, sizeof Novamenu[0].line1[0] - 1);
  memcpy(dst, text, n);
  dst[n] = '\0';
}

void LoadButtons(Works* w, const TransceiverParams* params) {
  FrameBuffer* fb = w->fbScreen;
  if (fb == nullptr) return;
  DrawBar(fb, CurrentBar(w));
  DrawParameters(w);
  DrawError(w);
  ViewStatusInfo(w, params);
  ViewStatusTX(w);
}

void DrawPageLayer(Works* w, const TransceiverParams* params) {
  if (w->fbScreen == nullptr) return;
  DrawParameters(w, true);
  DrawError(w);
  ViewStatusInfo(w, params);
  ViewStatusTX(w);
}

void SetAttenuatorLabel(Works* w) {
  if (!Open(w, Screen::Work)) return;
  char text[24];
  if (w->ampBypass.load() == 1)
    snprintf(text, sizeof text, "  %s", "StdBy");
  else
    snprintf(text, sizeof text, "  %sdB", AttVectStr[w->attenuator.load() & 3]);
  SetKeyLabel(Screen::Work, KeyNumber(WorkKey::InAtt), 2, text);
}

void SetModeWorkLabel(Works* w) {
  if (Open(w, Screen::Work))
    SetLabelf(Screen::Work, KeyNumber(WorkKey::Mem), 2, "BANK%ld", static_cast<long>(w->NumBanco.load()));
}

void SetFilterStepLbl(Works* w) {
  if (Open(w, Screen::FilterEdit)) {
    char text[24];
    int step = w->FilterStep.load();
    snprintf(text, sizeof text, " %.7s", StepLBLFilter[step >= 0 && step < 4 ? step : 0]);
    SetKeyLabel(Screen::FilterEdit, KeyNumber(FilterEditKey::Step), 2, text);
  }
  if (Open(w, Screen::SpectrumList))
    SetKeyLabel(Screen::SpectrumList, KeyNumber(SpectrumListKey::Type), 2,
                (w->PlotFlags.load() & 0x80) != 0 ? "  Single" : "    All");
}

// Without a tuner (TUNEenabled bit 7) the key names that instead of a bypass state it cannot change.
void LabelByPassATU(Works* w) {
  if (!Open(w, Screen::Tuner)) return;
  const int atu = KeyNumber(TunerKey::Atu);
  if ((w->TUNEenabled.load() & 0x80) != 0)
    SetKeyLabel(Screen::Tuner, atu, 2, "NotInst");
  else
    SetKeyLabel(Screen::Tuner, atu, 2, w->TunerBypassed.load() != 0 ? "   ByP" : "   On");
}

void LabelByPassNova(Works* w, const char* text) {
  if (Open(w, Screen::Tuner)) SetKeyLabel(Screen::Tuner, KeyNumber(TunerKey::Atu), 2, text);
}

void LabelSAVEATU(Works* w) {
  if (!Open(w, Screen::SaveTune)) return;
  SetLabelf(Screen::SaveTune, KeyNumber(SaveTuneKey::Bank), 2, "   %ld", static_cast<long>(w->SaveBank.load()));
  SetLabelf(Screen::SaveTune, KeyNumber(SaveTuneKey::Ant), 2, "     %ld", w->SaveAntenna.load() + 1L);
}

void LblCOPY(Works* w) {
  if (!Open(w, Screen::BankCopy)) return;
  SetLabelf(Screen::BankCopy, KeyNumber(BankCopyKey::Origin), 2, "    %ld", static_cast<long>(w->CopyOrigin.load()));
  SetLabelf(Screen::BankCopy, KeyNumber(BankCopyKey::Dest), 2, "    %ld", static_cast<long>(w->CopyDest.load()));
}

void LblRESET(Works* w) {
  if (!Open(w, Screen::BankReset)) return;
  const int bank = KeyNumber(BankResetKey::Bank);
  if (w->ResetBank.load() == w->MAXbank.load())
    SetKeyLabel(Screen::BankReset, bank, 2, "  ALL");
  else
    SetLabelf(Screen::BankReset, bank, 2, "    %ld", static_cast<long>(w->ResetBank.load()));
}

void LblMenuAntenna(Works* w) {
  if (!Open(w, Screen::BankTable)) return;
  char text[24];
  GetLblInterface(w->ModeWorkIdx.load(), text);
  SetKeyLabel(Screen::BankTable, KeyNumber(BankTableKey::Interface), 2, text);
}

void ImpostaLblManuale(Works* w) {
  if (!Open(w, Screen::ManualTune)) return;
  int mode = DecodeModoFromTuneval(w->TuneVal.load());
  SetKeyLabel(Screen::ManualTune, KeyNumber(ManualTuneKey::Back), 2, mode == 1 ? "CL" : mode == 2 ? "LC" : "ByP");
  SetLabelf(Screen::ManualTune, KeyNumber(ManualTuneKey::UpL), 2, "     %ld", static_cast<long>(w->TuneL.load()));
  SetLabelf(Screen::ManualTune, KeyNumber(ManualTuneKey::UpC), 2, "     %ld", static_cast<long>(w->TuneC.load()));
}

void GetLblInterface(int index, char* dst) {
  snprintf(dst, 12, "%.11s", index >= 0 && index < 3 ? MODEwork[index] : "");
}

int VerifyError(Works* w) {
  int32_t codes[kErrorCodes];
  int n = CopyErrorList(w, codes);
  for (int i = 0; i < n; ++i) {
    int c = codes[i];
    // Temperature conditions clear by cooling and the no-calibration warning by a frequency
    // with a row, not by the reset key.
    if (c != kErrBoardTempLimit && c != kErrHeatsinkTempLimit && c != kErrBoardTempWarning &&
        c != kErrHeatsinkTempWarning && c != kErrNoCalibration)
      return 1;
  }
  return 0;
}
