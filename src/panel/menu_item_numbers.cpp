// The handlers of the menu items that set a number or go round a few values, each with the text it shows.
#include <algorithm>
#include <cmath>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "panel/attenuator_texts.h"
#include "panel/menu_item_edits.h"
#include "panel/service_actions.h"
#include "platform/log.h"
#include "record/globals.h"
#include "record/setup.h"
#include "record/works.h"
#include "tuner/auto_tune.h"

namespace {

// A value kept in fixed steps (tenths, hundredths) is stepped as a whole number, so that many
// steps never drift away from the values the screen shows.
long Steps(double value, int perUnit) { return std::lround(value * perUnit); }

// + and - step v by the row's step while it stays inside the limits (a value already at or past a
// limit stays). True when the key was + or -.
template <typename T>
bool StepInside(T* v, int key, const ItemLimits& l) {
  if (key == kEditPlus) {
    if (*v < l.high) *v += l.step;
    return true;
  }
  if (key == kEditMinus) {
    if (*v > l.low) *v -= l.step;
    return true;
  }
  return false;
}

// + and - step v by the row's step and limit the result. True when the key was + or -.
template <typename T>
bool StepClamped(T* v, int key, const ItemLimits& l) {
  if (key == kEditPlus) {
    *v = std::min<T>(*v + l.step, l.high);
    return true;
  }
  if (key == kEditMinus) {
    *v = std::max<T>(*v - l.step, l.low);
    return true;
  }
  return false;
}

// One step round low..high: up past high to low, down past low to high.
int RingStep(int v, bool up, const ItemLimits& l) {
  if (up) return v >= l.high ? l.low : v + l.step;
  return v <= l.low ? l.high : v - l.step;
}

// Waterfall limits: one dB a step inside the limits; < > and ENTER save.
int EditWaterfallLimit(Works* w, int key, const ItemLimits& l, std::atomic<double>& v) {
  double value = v.load();
  if (!StepInside(&value, key, l)) {
    SaveSettings(w);
    return 0;
  }
  v = value;
  return 1;
}

// Temperature warning limits: a tenth of a degree a step, then limited to 20 .. the allowed
// maximum of the settings.
int EditTemperatureLimit(Works* w, int key, const ItemLimits& l, std::atomic<float>& v) {
  if (key == kEditEnter) {
    SaveSettings(w);
    return 0;
  }
  if (key == kEditPlus) v = static_cast<float>(Steps(v.load(), l.perUnit) + l.step) / l.perUnit;
  if (key == kEditMinus) v = static_cast<float>(Steps(v.load(), l.perUnit) - l.step) / l.perUnit;
  VerifyTemperature(w);
  return 1;
}

}  // namespace

int EditMaxBanks(Works* w, const MenuItemRow& r, int key) {
  int32_t v = w->MAXbank.load();
  if (StepInside(&v, key, r.limits)) w->MAXbank = v;
  else SaveSettings(w);
  return 0;
}
void ShowMaxBanks(Works* w, const MenuItemRow&, char* out, bool) { ShowValue(out, "%d", w->MAXbank.load()); }

int EditLongPressTime(Works* w, const MenuItemRow& r, int key) {
  const long before = Steps(TIME_LONG_PRESS.load(), r.limits.perUnit);
  long t = before;
  if (!StepInside(&t, key, r.limits)) SaveSettings(w);
  else if (t != before) TIME_LONG_PRESS = static_cast<double>(t) / r.limits.perUnit;
  return 0;
}
void ShowLongPressTime(Works*, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%01.01fsec", TIME_LONG_PRESS.load());
}

// The six delays in a ring; < and > change nothing.
int EditScreensaverTimeout(Works* w, const MenuItemRow& r, int key) {
  int i = w->SaveScreenIdx.load();
  if (key == kEditEnter) SaveSettings(w);
  if (key == kEditPlus || key == kEditMinus) i = RingStep(i, key == kEditPlus, r.limits);
  w->SaveScreenIdx = static_cast<uint8_t>(i);
  return 0;
}
void ShowScreensaverTimeout(Works* w, const MenuItemRow&, char* out, bool) {
  int idx = w->SaveScreenIdx.load();
  ShowValue(out, "%s", SaveScreenVal[idx >= 0 && idx <= 5 ? idx : 0]);
}

// In ms.
int EditPeakReleaseTime(Works* w, const MenuItemRow& r, int key) {
  int32_t v = TimerPeakSec.load();
  if (!StepClamped(&v, key, r.limits)) {
    SaveSettings(w);
    return 0;
  }
  TimerPeakSec = v;
  return 1;
}
void ShowPeakReleaseTime(Works*, const MenuItemRow&, char* out, bool) { ShowValue(out, "%ims", TimerPeakSec.load()); }

// Every key but ENTER goes one step round, - too.
int EditForceAttenuator(Works* w, const MenuItemRow& r, int key) {
  if (key == kEditEnter) SaveSettings(w);
  else w->AttenuatorTune = static_cast<uint8_t>(RingStep(w->AttenuatorTune.load(), true, r.limits));
  return 0;
}
void ShowForceAttenuator(Works* w, const MenuItemRow&, char* out, bool) {
  int att = w->AttenuatorTune.load();
  ShowValue(out, "%sdB", AttVectStr[att <= 3 ? att : 0]);
}

// In hundredths: 0 is off, otherwise low .. high; + from off turns it on at low, - below low
// turns it off.
int EditTargetSwr(Works* w, const MenuItemRow& r, int key) {
  if (key == kEditEnter) {
    SaveSettings(w);
    return 0;
  }
  const ItemLimits& l = r.limits;
  long v = Steps(w->SWRescAutoTune.load(), l.perUnit);
  if (key == kEditPlus && (v += l.step) < l.low) v = l.low;
  if (key == kEditMinus && (v -= l.step) < l.low) v = 0;
  v = std::clamp(v, 0L, static_cast<long>(l.high));
  w->SWRescAutoTune = static_cast<float>(v) / l.perUnit;
  return 1;
}
void ShowTargetSwr(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%02.02f", static_cast<double>(w->SWRescAutoTune.load()));
}

// + is the longer timeout, the lower index; neither wraps.
int EditAutoTuneTimeout(Works* w, const MenuItemRow& r, int key) {
  int v = w->AutoTuneMaxCicli.load();
  if (key == kEditEnter) SaveSettings(w);
  if (key == kEditPlus) v -= r.limits.step;
  if (key == kEditMinus) v += r.limits.step;
  w->AutoTuneMaxCicli = static_cast<uint8_t>(std::clamp(v, r.limits.low, r.limits.high));
  return 0;
}
void ShowAutoTuneTimeout(Works* w, const MenuItemRow&, char* out, bool) {
  int idx = w->AutoTuneMaxCicli.load();
  ShowValue(out, "%s", SWRTimeout[idx < kTuneCycleLimits ? idx : 0]);
}

int EditViewOnTx(Works* w, const MenuItemRow& r, int key) {
  int v = w->ViewTX.load();
  if (StepInside(&v, key, r.limits)) w->ViewTX = static_cast<uint8_t>(v);
  else SaveSettings(w);
  return 0;
}
void ShowViewOnTx(Works* w, const MenuItemRow&, char* out, bool) {
  int v = w->ViewTX.load();
  if (v == 0) ShowValue(out, "Off");
  else ShowValue(out, "View %d", v);
}

int EditWaterfallMax(Works* w, const MenuItemRow& r, int key) {
  return EditWaterfallLimit(w, key, r.limits, w->WTmaxVal);
}
void ShowWaterfallMax(Works* w, const MenuItemRow&, char* out, bool) { ShowValue(out, "%3.01fdBm", w->WTmaxVal.load()); }

int EditWaterfallMin(Works* w, const MenuItemRow& r, int key) {
  return EditWaterfallLimit(w, key, r.limits, w->WTminVal);
}
void ShowWaterfallMin(Works* w, const MenuItemRow&, char* out, bool) { ShowValue(out, "%3.01fdBm", w->WTminVal.load()); }

int EditP1AlarmSetPoint(Works* w, const MenuItemRow& r, int key) {
  return EditTemperatureLimit(w, key, r.limits, w->MaxTemperature);
}
void ShowP1AlarmSetPoint(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%02.02f\u00b0C", static_cast<double>(w->MaxTemperature.load()));
}

int EditP2AlarmSetPoint(Works* w, const MenuItemRow& r, int key) {
  return EditTemperatureLimit(w, key, r.limits, w->MaxTemperature2);
}
void ShowP2AlarmSetPoint(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%02.02f\u00b0C", static_cast<double>(w->MaxTemperature2.load()));
}

// The menu offers low..high (0 and 1) of the three modes: + past high gives low; - gives high
// from any value past either end. The other keys tell the fan control and save.
int EditFanWorkMode(Works* w, const MenuItemRow& r, int key) {
  const ItemLimits& l = r.limits;
  int m = w->FANmode.load();
  if (key == kEditPlus) {
    m += l.step;
    if (m > l.high) m = l.low;
  } else if (key == kEditMinus) {
    m -= l.step;
    if (m > l.high || m < l.low) m = l.high;
  } else {
    w->FanModeChanged = 1;
    SaveSettings(w);
  }
  w->FANmode = static_cast<uint8_t>(m);
  LogProgress("works->FANmode %i\n", m);
  return 0;
}
void ShowFanWorkMode(Works* w, const MenuItemRow&, char* out, bool) {
  static const char* const kModes[] = {"Hi Perf", "SSB", "DIG"};
  int m = w->FANmode.load();
  ShowValue(out, "%s", kModes[m <= 2 ? m : 0]);
}

// In ms; ENTER sends the counter settings to the amplifier and saves, < and > do nothing.
int EditFreqPeriod(Works* w, const MenuItemRow& r, int key) {
  int32_t v = w->FreqPeriodTime.load();
  if (StepInside(&v, key, r.limits)) {
    w->FreqPeriodTime = v;
    return 1;
  }
  if (key == kEditEnter) {
    IncPNTIn_CMDLinear(kCmdCounterSetup, w);
    SaveSettings(w);
  }
  return 0;
}
void ShowFreqPeriod(Works* w, const MenuItemRow&, char* out, bool) { ShowValue(out, "%dms", w->FreqPeriodTime.load()); }
