// The work screen's two analog meters: needle angles and end points, peak hold, value texts.
#include "core/meters.h"

#include <cmath>
#include <cstdio>

#include "amplifier/telemetry.h"
#include "record/globals.h"
#include "record/works.h"

namespace {

// The meters' own constant for half a turn (slightly above pi), kept so the needles sit where
// the panel's scale prints expect them.
constexpr double kMeterPi = 3.141692653;
// Half of kMeterPi, so both constants must change together.
constexpr double kQuarterTurn = 1.5708463265;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Linear from +0.24 to -0.24 half turns, with zero at mid-scale: 30 of 120 steps gives 0.12 half
// turns, about 0.377 rad to the left. The value is not limited here, so callers clamp it first.
float NeedleAngle(float value, int steps) {
  if (steps <= 0) return 0;
  return static_cast<float>((0.24 - 0.48 * value / steps) * kMeterPi);
}

// A quarter turn on, the cosine is about -sin(a) and the sine about cos(a), so the tip lies near
// (cx - 215 sin a, cy - 185 cos a). At zero on the first meter, a is 0.754 and the tip is (62,
// 125).
void NeedleTip(int cx, int cy, float a, int* x, int* y) {
  *x = static_cast<int>(cx - kNeedleLength * std::sin(a) + kNeedleOffset * std::cos(a + kQuarterTurn));
  *y = static_cast<int>(cy - kNeedleLength * std::cos(a) + kNeedleOffset * std::sin(a + kQuarterTurn));
}

void FormatPowerText(float watts, int powerUnits, char* out, size_t size) {
  if (powerUnits != 1) {
    snprintf(out, size, "%02.01fW", static_cast<double>(watts));
    return;
  }
  float dbm = ConvertW_to_dBm(watts);
  if (dbm < 0) {
    snprintf(out, size, "---dBm");
  } else {
    snprintf(out, size, "%02.01fdBm", static_cast<double>(dbm));
  }
}

void UpdateMeters(Works* w, long pass) {
  bool peak = w->EnablePwrPeak.load() == 1;
  // Any model byte other than '1' limits the reading to 60 W.
  float fwd = Clamp(w->pwrFwd, 0, w->ee2Byte1.load() == '1' ? 120.0f : 60.0f);
  w->meterAngle[0] = NeedleAngle(fwd, number_ofStep_meter_FWD);
  // With the peak channel off, or on pass 0, the peak angle keeps its previous value.
  if (peak && pass >= 1) w->meterAngle[1] = NeedleAngle(CalcolaPwrPeak(w, w->peakPower), number_ofStep_meter_FWD);
  FormatPowerText(fwd, w->PowerUnits, w->meterText1, sizeof w->meterText1);

  float shown = 0;
  int steps = number_ofStep_meter_REFL;
  switch (w->ViewType.load()) {
    case 2: {
      float swr = Clamp(w->swr, 0, 100);
      // The needle takes the converted value, while the text shows the clamped ratio itself.
      shown = CalcolaSWR(swr);
      steps = number_ofStep_meter_SWR;
      snprintf(w->meterText2, sizeof w->meterText2, "%02.01f", static_cast<double>(swr));
      break;
    }
    case 3:
      shown = Clamp(w->pwrInput, 0, 60);
      steps = number_ofStep_meter_PW;
      FormatPowerText(shown, w->PowerUnits, w->meterText2, sizeof w->meterText2);
      break;
    // Every other view shows reflected power, on the steps set before the switch.
    default:
      shown = Clamp(w->pwrRefl, 0, 60);
      FormatPowerText(shown, w->PowerUnits, w->meterText2, sizeof w->meterText2);
      break;
  }
  w->meterAngle[2] = NeedleAngle(shown, steps);
  // Fed with the value and steps chosen above, so both needles share one scale.
  if (peak && pass >= 1) w->meterAngle[3] = NeedleAngle(CalcolaPwrPeak2(w, shown), steps);
}
