// Physics of the simulated amplifier: drive through the pads and the gain stage into the load, the couplers' ADC counts, drain current and the heat of the stage.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The load at the amplifier's output as the reflection coefficient it presents at an RF
// frequency (Hz) with the tuner's setting word. The default is a 50 ohm load: 0 everywhere.
// A tuner and antenna model plugs in here.
using LoadReflection = std::function<std::complex<double>(double freqHz, uint32_t tuneWord)>;

// One row of the coupler calibration the ADC counts are made from: what config.txt describes.
struct SimCalibrationRow {
  double startHz;
  double fwdFactor, reflFactor, inFactor;  // W per (count + offset)^2
  double correction;                       // share of the forward power the reflected coupler reads
};

// The ADC offsets and the rows; without rows the controller's built-in factors apply.
struct SimCalibration {
  int offsetIn = 150, offsetFwd = 140, offsetRefl = 100;
  std::vector<SimCalibrationRow> rows;
};

// The calibration as config.txt and config_offset.txt describe it: rows from every line that is
// no comment and holds at least the nine numbers up to the correction, offsets from their
// "Key: value" lines. Whatever is missing keeps the defaults.
SimCalibration LoadSimCalibration(const std::string& configPath, const std::string& offsetPath);

// The factors of the row whose range holds freqHz (the first row below the table, the last one
// above it), or the built-in factors without rows.
SimCalibrationRow CalibrationAt(const SimCalibration& cal, double freqHz);

// Electrical and thermal constants of one amplifier model.
struct AmpModel {
  int ratedWatts;
  double gainDb;              // small-signal gain of the stage
  double psatWatts;           // saturated output power
  double supplyVolts;         // drain supply
  double quiescentAmps;       // bias current while keyed
  double peakEfficiency;      // drain efficiency at saturation
  double heatSinkJPerK;       // heat capacity of the heat sink with the transistors
  double heatSinkStillWPerK;  // heat sink to the air without fan
  double heatSinkFanWPerK;    // added at full fan speed
  double boardJPerK;          // heat capacity of the control board
  double boardToHeatSinkWPerK;
  double boardStillWPerK, boardFanWPerK;  // board to the air, without fan and added at full speed
  double boardOwnWatts;       // the board's own electronics, always on
  double boardShare;          // share of the stage's heat made on the board (driver, pads)
};

// The 60 W or the 120 W model (any other value gives the 60 W one).
AmpModel ModelOf(int watts);

// What the micro-controller's relays and settings, the transmitter and the fans make of the stage.
struct AmpControls {
  bool transmitting = false;  // keyed, with the drive present
  bool bypass = true;         // AB1: the drive goes straight to the output, the stage is off
  bool protection = false;    // MP1: bias down, gain -6 dB and a quarter of the saturated power
  int attenuatorStep = 0;     // 0..3: 0, 2, 3 or 5 dB of pads before the stage
  int fanPercent = 0;         // air over the heat sink, 0..100
  double freqHz = 14.0e6;
  uint32_t tuneWord = 0;
};

// The true electrical state at one moment.
struct AmpOperatingPoint {
  double driveW = 0;        // at the input connector, where the input coupler sits
  double stageInW = 0;      // after the pads
  double fwdW = 0;          // forward wave at the output coupler
  double reflW = 0;         // wave reflected by the load
  double swr = 1;           // of the load
  double dcW = 0;           // drawn from the drain supply
  double dissipationW = 0;  // heat in the stage: supply and drive in, minus what the load takes
  double drainA = 0;
};

// The raw values the micro-controller reports, 0..4095.
struct AmpReadings {
  int adcIn = 0, adcFwd = 0, adcRefl = 0, current = 0, temp1 = 0, temp2 = 0, peak = 0;
};

// The amplifier's physics. Not thread-safe: the owner serialises the calls.
class AmpPhysics {
 public:
  explicit AmpPhysics(int modelWatts);

  const AmpModel& Model() const { return model_; }
  void SetModel(const AmpModel& model) { model_ = model; }
  void SetCalibration(SimCalibration cal) { cal_ = std::move(cal); }
  const SimCalibration& Calibration() const { return cal_; }
  void SetLoad(LoadReflection load);
  std::complex<double> LoadAt(double freqHz, uint32_t tuneWord) const;

  void SetDrive(double watts) { driveW_ = watts > 0 ? watts : 0; }
  double Drive() const { return driveW_; }
  void SetAmbient(double celsius) { ambientC_ = celsius; }
  double Ambient() const { return ambientC_; }
  void SetTemperatures(double boardC, double heatSinkC) {
    boardC_ = boardC;
    heatSinkC_ = heatSinkC;
  }
  double BoardC() const { return boardC_; }
  double HeatSinkC() const { return heatSinkC_; }
  // Seconds of simulated time integrated so far.
  double Seconds() const { return seconds_; }

  AmpOperatingPoint Operate(const AmpControls& c) const;
  // Integrates the heat flows over `seconds` with the stage held at the operating point of c.
  void Advance(double seconds, const AmpControls& c);
  AmpReadings Read(const AmpControls& c) const;

  // The count the controller's watt law turns into `watts` (its inverse, rounded, 0..4095).
  static int PowerCount(double watts, double factor, int offset);
  // Resistance of the thermistor (kOhm) at a temperature, from its table; and the count of the
  // 10 kOhm divider it sits in.
  static double ThermistorKOhm(double celsius);
  static int ThermistorCount(double celsius);
  // Count of the drain-current channel (14.05 A full scale).
  static int CurrentCount(double amps);

 private:
  AmpModel model_;
  SimCalibration cal_;
  LoadReflection load_;
  double driveW_ = 0;
  double ambientC_ = 25;
  double boardC_ = 25;
  double heatSinkC_ = 25;
  double seconds_ = 0;
};
