// Frequency, band, antenna, tuner and attenuator fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>

struct TunerState {
  std::atomic<int32_t> freqHz;       // operating frequency
  std::atomic<int32_t> freqHzPrev;   // frequency at the last frequency-change handling
  std::atomic<int32_t> antenna;      // selected antenna output 0..2
  std::atomic<int32_t> antennaIn;    // antenna input selection
  std::atomic<int32_t> ModeWorkIdx;  // 0 generic, 1 EXT IO, 2 FT-817; -1 before the bank tables
  std::atomic<int32_t> NumBanco;     // current memory bank
  std::atomic<int32_t> MAXbank;      // number of memory banks
  std::atomic<int32_t> BandIdxAuto;  // -1 forces a new band search

  std::atomic<uint8_t> tuneRequest;
  std::atomic<uint8_t> tuneState;    // 0 idle, 1 tuning, 2 alarm, 3 extra poll
  std::atomic<int32_t> autoTuneStep;
  std::atomic<uint8_t> TunerBypassed;
  std::atomic<uint8_t> ampBypass;    // 1 while the amplifier is in bypass/standby
  std::atomic<uint32_t> TuneVal;     // tune value word sent with MT1
  std::atomic<int32_t> TuneC, TuneL; // 0..511
  std::atomic<uint8_t> TuneMode;     // 0..3
  std::atomic<uint8_t> attenuator;      // step last commanded
  std::atomic<uint8_t> attenuatorRead;  // step reported by the AT reply
  std::atomic<uint8_t> AttenuatorSel;   // 0..3, 4 standby
  std::atomic<uint8_t> tunerOn;
  std::atomic<uint8_t> SemaforoTuneval; // lock byte of the tune value word
  std::atomic<int32_t> StepTune1;
  std::atomic<uint8_t> FilterMask;   // band filter relays sent with SF

  // Settings of automatic tuning.
  std::atomic<uint8_t> AttenuatorTune;
  std::atomic<float> SWRescAutoTune;
  std::atomic<uint8_t> AutoTuneMaxCicli;
  std::atomic<uint8_t> AutoTuneMode;
  std::atomic<uint8_t> TUNEenabled;
  std::atomic<uint8_t> TUNEpttout;   // bit0 PT request enabled, bit1 request pending
};
