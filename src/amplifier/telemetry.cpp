// Conversions of the amplifier's raw readings into powers, SWR and temperatures, and the meter helpers.
#include "amplifier/telemetry.h"

#include <cmath>

#include "record/calibration_table.h"
#include "record/globals.h"
#include "record/works.h"

namespace {

// Thermistor: temperature (C) and resistance (kOhm), resistances falling.
struct ThermistorPoint {
  float celsius;
  float kOhm;
};
// CalcolaTemp takes the first row below the measured resistance, so the rows must stay in falling
// order, and its loop bound must match their number.
constexpr ThermistorPoint K_T_R[34] = {
    {-40, 347.808f}, {-35, 248.591f}, {-30, 179.973f}, {-25, 131.832f}, {-20, 97.679f}, {-15, 73.119f},
    {-10, 55.301f},  {-5, 42.257f},   {0, 32.582f},    {5, 25.324f},    {10, 19.847f},  {15, 15.679f},
    {20, 12.478f},   {25, 10.000f},   {30, 8.068f},    {35, 6.552f},    {40, 5.353f},   {45, 4.399f},
    {50, 3.635f},    {55, 3.020f},    {60, 2.521f},    {65, 2.115f},    {70, 1.783f},   {75, 1.510f},
    {80, 1.284f},    {85, 1.096f},    {90, 0.939f},    {95, 0.808f},    {100, 0.698f},  {105, 0.605f},
    {110, 0.527f},   {115, 0.460f},   {120, 0.403f},   {125, 0.354f},
};

// SWR meter scale: SWR and meter step.
struct SwrStep {
  float swr;
  float step;
};
// SWR values must rise from row to row, as CalcolaSWR interpolates between neighbours; the last
// row matches the cap of 100 in SwrFromPowers.
constexpr SwrStep CONV_SWR[12] = {{1.0f, 0},  {1.5f, 11}, {2, 20}, {3, 30}, {4, 36},  {5, 40},
                                  {6, 43},    {7, 45},    {8, 47}, {9, 48}, {10, 50}, {100, 60}};

// A higher value is taken at once and restarts the hold time; an equal one does not. After the
// hold, the peak sinks by a weighted mean: weight 3, held 100 and value 20 give (300 + 20) / 4 =
// 80.
float PeakHold(PeakHoldState& p, float value) {
  float held = p.heldValue.load();
  if (value > held) {
    p.heldValue = value;
    p.holdCounter = TimerPeakSec.load();
  } else if (p.holdCounter.load() <= 0) {
    float weight = static_cast<float>(fattoremedia.load());
    // A weight of -1 would divide by zero: the held value then simply follows the new one.
    p.heldValue = weight + 1 == 0 ? value : (weight * held + value) / (weight + 1);
  }
  return p.heldValue.load();
}

// The last row i (i < rows - 1) with start(i) <= freq < start(i + 1); -1 when none holds freq.
// The last row only closes the range before it.
int CalibrationRowOf(const ThresholdRow* table, int rows, int32_t freq) {
  int found = -1;
  // A table with a single row has no closed range, so the result is -1.
  for (int i = 0; i + 1 < rows; ++i)
    if (static_cast<int32_t>(table[i].start) <= freq && freq < static_cast<int32_t>(table[i + 1].start)) found = i;
  return found;
}

}  // namespace

// Square law from the offset up, a straight line through zero below it; both give 4 * factor *
// offset² at the offset, so the curve has no jump. With offset 10 and factor 0.01, count 30 gives
// 16, count 10 gives 4 and count 5 gives 2.
float CalcolaWatt(int32_t offset, int32_t count, float factor) {
  if (count >= offset) {
    float sum = static_cast<float>(count + offset);
    return factor * sum * sum;
  }
  return 4 * factor * static_cast<float>(offset) * static_cast<float>(count);
}

float SearchK(Works* w, int kind) {
  const ThresholdRow* table = w->confTable;
  int rows = w->confRows;
  if (table == nullptr || rows <= 0) {
    switch (kind) {
      case kFactorForward: return kDefaultFwdFactor;
      case kFactorReflected: return kDefaultReflFactor;
      case kFactorInput: return kDefaultInFactor;
      default: return kDefaultCorrection;
    }
  }
  int row = CalibrationRowOf(table, rows, w->freqHz);
  // The defaults serve only when there is no table; a frequency outside its ranges gets 1.
  if (row < 0) return 1.0f;
  const ThresholdRow& r = table[row];
  return kind == kFactorForward ? r.fwdFactor : kind == kFactorReflected ? r.reflFactor
         : kind == kFactorInput ? r.inFactor : r.correction;
}

bool FrequencyHasCalibration(Works* w) {
  const ThresholdRow* table = w->confTable;
  int rows = w->confRows;
  int32_t freq = w->freqHz;
  // Without a table SearchK works from the defaults, so no frequency counts as uncalibrated;
  // neither does a frequency of 0.
  if (table == nullptr || rows <= 0 || freq == 0) return true;
  return CalibrationRowOf(table, rows, freq) >= 0;
}

float CalcolaTemp(int count) {
  // A 12-bit converter cannot read above 4095; such a count is no reading and shows as over the range.
  if (count > 4095 || count < 0) return 101;
  // Resistance in kOhm from the ratio to a 10 kOhm reference: count 2048 gives about 10.005, close
  // to 25 C. Full scale is set to infinity to avoid dividing by zero.
  double r = count == 4095 ? INFINITY : count * 10.0 / (4095 - count);
  double t = 101;
  for (int i = 0; i < 34; ++i) {
    // When no row is below r, the sensor is hotter than the table reaches and t keeps its 101.
    if (K_T_R[i].kOhm < r) {
      if (i == 0) {
        t = -40;
      } else {
        const ThermistorPoint& a = K_T_R[i - 1];
        const ThermistorPoint& b = K_T_R[i];
        t = a.celsius + (b.celsius - a.celsius) * (r - a.kOhm) / (b.kOhm - a.kOhm);
      }
      break;
    }
  }
  if (t < -10) t = -10;
  // 101 marks over the range, while exactly 100 is still shown as a reading.
  if (t > 100) t = 101;
  return static_cast<float>(t);
}

// The result is 0 when there is too little power to judge, otherwise 1 to 100. Powers of 100
// forward and 4 reflected give k = 0.2 and 1.2 / 0.8 = 1.5. The reflected power must not be
// negative, because of the square root.
float SwrFromPowers(float fwd, float refl) {
  float swr = 0;
  if (fwd > 0.3f) {
    if (fwd < refl) {
      swr = 100;
    } else {
      float k = std::sqrt(refl / fwd);
      swr = k == 1.0f ? 100.0f : (1 + k) / (1 - k);
    }
  } else if (refl > 0.5f) {
    swr = 100;
  }
  return swr > 100 ? 100 : swr;
}

float CalcolaSWR(float swr) {
  // Written as a negation so that NaN also ends here, along with the 0 that SwrFromPowers gives
  // for no measurement.
  if (!(swr >= 1.0f)) return 0;
  for (int i = 1; i < 12; ++i) {
    if (CONV_SWR[i].swr > swr) {
      const SwrStep& a = CONV_SWR[i - 1];
      const SwrStep& b = CONV_SWR[i];
      // An SWR of 2.5 lies between the rows for 2 and 3 and gives step 25.
      return a.step + (b.step - a.step) * (swr - a.swr) / (b.swr - a.swr);
    }
  }
  return 60;
}

float CalcolaPwrPeak(Works* w, float value) { return PeakHold(w->peakHold[0], value); }

// Has its own hold state, so the two meters do not disturb each other's peaks.
float CalcolaPwrPeak2(Works* w, float value) { return PeakHold(w->peakHold[1], value); }

float ConvertW_to_dBm(float watts) {
  if (!(watts > 0)) return -INFINITY;
  return 10 * std::log10(watts * 1000);
}

float ConversionCelsius_to_Fahrenheit(float celsius) { return celsius * 9 / 5 + 32; }

float CalvTensVadcAmp(Works* w, int raw) {
  // The EEPROM byte selects the scale: a raw 255 gives 63.8 with 348 and about 21.6 with 118.
  float gain = w->ee2Byte1.load() == 0x31 ? 348.0f : 118.0f;
  return static_cast<float>(raw & 0xFF) * 3.3f * gain / 255 / 18;
}

float DrainCurrentAmperes(float raw) { return raw / 4096 * 14.05f; }

void UpdatePowersFromReadings(Works* w) {
  w->pwrInput = CalcolaWatt(w->KostPWRIN, w->adcIn, SearchK(w, kFactorInput));
  float fwd = CalcolaWatt(w->KostFORW, w->adcFwd, SearchK(w, kFactorForward));
  // The correction is a share of the forward power, so that has to be computed first.
  float refl = CalcolaWatt(w->KostREFL, w->adcRefl, SearchK(w, kFactorReflected)) + SearchK(w, kFactorCorrection) * fwd;
  // A negative sum would make the square root in SwrFromPowers NaN.
  if (refl < 0) refl = 0;
  w->pwrFwd = fwd;
  w->pwrRefl = refl;
  w->swr = SwrFromPowers(fwd, refl);
}
