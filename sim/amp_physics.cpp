// Physics of the simulated amplifier: drive through the pads and the gain stage into the load, the couplers' ADC counts, drain current and the heat of the stage.
#include "sim/amp_physics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The factors the controller uses without a calibration table.
constexpr double kBuiltInFwd = 5.15657894e-6, kBuiltInRefl = 3.32627542e-6, kBuiltInIn = 5.50781033e-6;
constexpr double kBuiltInCorrection = -0.007;

// The thermistor's data sheet: temperature (C) and resistance (kOhm).
constexpr double kThermistor[34][2] = {
    {-40, 347.808}, {-35, 248.591}, {-30, 179.973}, {-25, 131.832}, {-20, 97.679}, {-15, 73.119}, {-10, 55.301},
    {-5, 42.257},   {0, 32.582},    {5, 25.324},    {10, 19.847},   {15, 15.679},  {20, 12.478},  {25, 10.000},
    {30, 8.068},    {35, 6.552},    {40, 5.353},    {45, 4.399},    {50, 3.635},   {55, 3.020},   {60, 2.521},
    {65, 2.115},    {70, 1.783},    {75, 1.510},    {80, 1.284},    {85, 1.096},   {90, 0.939},   {95, 0.808},
    {100, 0.698},   {105, 0.605},   {110, 0.527},   {115, 0.460},   {120, 0.403},  {125, 0.354},
};

constexpr double kPadsDb[4] = {0, 2, 3, 5};
constexpr double kCurrentFullScale = 14.05;
constexpr double kMaxStepSeconds = 0.5;  // integration step of the heat flows

int Counts(double value) { return static_cast<int>(std::clamp(std::lround(value), 0L, 4095L)); }

}  // namespace

SimCalibration LoadSimCalibration(const std::string& configPath, const std::string& offsetPath) {
  SimCalibration cal;
  if (FILE* f = fopen(offsetPath.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
      int v = 0;
      if (sscanf(line, "KostPWRIN: %i", &v) == 1) cal.offsetIn = v;
      if (sscanf(line, "KostFORW: %i", &v) == 1) cal.offsetFwd = v;
      if (sscanf(line, "KostREFL: %i", &v) == 1) cal.offsetRefl = v;
    }
    fclose(f);
  }
  if (FILE* f = fopen(configPath.c_str(), "r")) {
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
      if (line[0] == ';') continue;
      double start = 0, second = 0, fwdW = 0, fwdCount = 0, reflW = 0, reflCount = 0, inW = 0, inCount = 0, corr = 0;
      if (sscanf(line, "%lf %lf %lf %lf %lf %lf %lf %lf %lf", &start, &second, &fwdW, &fwdCount, &reflW, &reflCount,
                 &inW, &inCount, &corr) != 9)
        continue;
      auto factor = [](double watts, double count, int offset) {
        double sum = count + offset;
        return sum == 0 ? 0.0 : watts / (sum * sum);
      };
      cal.rows.push_back(SimCalibrationRow{start, factor(fwdW, fwdCount, cal.offsetFwd),
                                           factor(reflW, reflCount, cal.offsetRefl),
                                           factor(inW, inCount, cal.offsetIn), corr});
    }
    fclose(f);
  }
  return cal;
}

SimCalibrationRow CalibrationAt(const SimCalibration& cal, double freqHz) {
  const std::vector<SimCalibrationRow>& rows = cal.rows;
  if (rows.empty()) return SimCalibrationRow{0, kBuiltInFwd, kBuiltInRefl, kBuiltInIn, kBuiltInCorrection};
  // The last row only closes the range before it.
  size_t ranges = rows.size() > 1 ? rows.size() - 1 : 1;
  for (size_t i = 0; i + 1 < rows.size(); ++i)
    if (rows[i].startHz <= freqHz && freqHz < rows[i + 1].startHz) return rows[i];
  return freqHz < rows[0].startHz ? rows[0] : rows[ranges - 1];
}

AmpModel ModelOf(int watts) {
  if (watts == 120) {
    return AmpModel{120, 16.0, 150.0, 48.0, 0.30, 0.65, 1500.0, 0.80, 8.0,
                    200.0, 0.12, 0.40, 0.40, 3.0, 0.03};
  }
  return AmpModel{60, 16.0, 75.0, 13.8, 0.40, 0.62, 900.0, 0.45, 4.5,
                  150.0, 0.12, 0.35, 0.35, 3.0, 0.03};
}

AmpPhysics::AmpPhysics(int modelWatts) : model_(ModelOf(modelWatts)) {}

void AmpPhysics::SetLoad(LoadReflection load) { load_ = std::move(load); }

std::complex<double> AmpPhysics::LoadAt(double freqHz, uint32_t tuneWord) const {
  return load_ ? load_(freqHz, tuneWord) : std::complex<double>(0, 0);
}

AmpOperatingPoint AmpPhysics::Operate(const AmpControls& c) const {
  AmpOperatingPoint op;
  double gamma2 = std::min(std::norm(LoadAt(c.freqHz, c.tuneWord)), 1.0);
  double gamma = std::sqrt(gamma2);
  op.swr = gamma >= 1 ? INFINITY : (1 + gamma) / (1 - gamma);
  if (!c.transmitting) return op;
  op.driveW = driveW_;
  if (c.bypass) {
    // The bypass relay takes the drive around the pads and the stage, whose bias is off.
    op.fwdW = driveW_;
  } else {
    op.stageInW = driveW_ * std::pow(10.0, -kPadsDb[std::clamp(c.attenuatorStep, 0, 3)] / 10);
    double gain = std::pow(10.0, model_.gainDb / 10);
    double psat = model_.psatWatts;
    if (c.protection) {
      gain /= 4;
      psat /= 4;
    }
    // Soft saturation; the drain current of a class-AB stage grows with the output voltage.
    op.fwdW = psat * std::tanh(gain * op.stageInW / psat);
    op.dcW = model_.supplyVolts * model_.quiescentAmps + std::sqrt(op.fwdW * psat) / model_.peakEfficiency;
    op.drainA = op.dcW / model_.supplyVolts;
  }
  op.reflW = op.fwdW * gamma2;
  // What the load does not take back stays in the stage as heat, the reflected wave included.
  if (!c.bypass) op.dissipationW = op.dcW + op.stageInW - (op.fwdW - op.reflW);
  return op;
}

void AmpPhysics::Advance(double seconds, const AmpControls& c) {
  if (!(seconds > 0)) return;
  double heat = Operate(c).dissipationW;
  double fan = std::clamp(c.fanPercent, 0, 100) / 100.0;
  double gSink = model_.heatSinkStillWPerK + model_.heatSinkFanWPerK * fan;
  double gBoard = model_.boardStillWPerK + model_.boardFanWPerK * fan;
  double gLink = model_.boardToHeatSinkWPerK;
  double sinkHeat = heat * (1 - model_.boardShare);
  double boardHeat = heat * model_.boardShare + model_.boardOwnWatts;
  int steps = static_cast<int>(std::ceil(seconds / kMaxStepSeconds));
  double dt = seconds / steps;
  for (int i = 0; i < steps; ++i) {
    double toLink = gLink * (heatSinkC_ - boardC_);
    double dSink = (sinkHeat - gSink * (heatSinkC_ - ambientC_) - toLink) / model_.heatSinkJPerK;
    double dBoard = (boardHeat - gBoard * (boardC_ - ambientC_) + toLink) / model_.boardJPerK;
    heatSinkC_ += dSink * dt;
    boardC_ += dBoard * dt;
  }
  seconds_ += seconds;
}

AmpReadings AmpPhysics::Read(const AmpControls& c) const {
  AmpOperatingPoint op = Operate(c);
  SimCalibrationRow row = CalibrationAt(cal_, c.freqHz);
  AmpReadings r;
  r.adcIn = PowerCount(op.driveW, row.inFactor, cal_.offsetIn);
  r.adcFwd = PowerCount(op.fwdW, row.fwdFactor, cal_.offsetFwd);
  // The reflected coupler's finite directivity lets a share of the forward wave through; the
  // calibration's correction takes it off again.
  r.adcRefl = PowerCount(op.reflW - row.correction * op.fwdW, row.reflFactor, cal_.offsetRefl);
  r.current = CurrentCount(op.drainA);
  r.temp1 = ThermistorCount(boardC_);
  r.temp2 = ThermistorCount(heatSinkC_);
  r.peak = row.fwdFactor > 0 ? Counts(std::sqrt(op.fwdW / row.fwdFactor)) : 0;
  return r;
}

int AmpPhysics::PowerCount(double watts, double factor, int offset) {
  if (!(watts > 0) || !(factor > 0)) return 0;
  // Above the knee the law is factor * (count + offset)^2, below it the straight line
  // 4 * factor * offset * count that meets it at count = offset.
  double knee = 4 * factor * offset * offset;
  double count = offset <= 0 || watts >= knee ? std::sqrt(watts / factor) - offset : watts / (4 * factor * offset);
  return Counts(count);
}

double AmpPhysics::ThermistorKOhm(double celsius) {
  if (celsius <= kThermistor[0][0]) return kThermistor[0][1];
  for (int i = 1; i < 34; ++i) {
    if (celsius <= kThermistor[i][0]) {
      const double* a = kThermistor[i - 1];
      const double* b = kThermistor[i];
      return a[1] + (b[1] - a[1]) * (celsius - a[0]) / (b[0] - a[0]);
    }
  }
  return kThermistor[33][1];
}

int AmpPhysics::ThermistorCount(double celsius) {
  double r = ThermistorKOhm(celsius);
  return Counts(4095 * r / (r + 10));
}

int AmpPhysics::CurrentCount(double amps) { return Counts(amps / kCurrentFullScale * 4096); }
