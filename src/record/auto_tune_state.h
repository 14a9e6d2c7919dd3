// Fields of the works record that automatic tuning owns: its counters, the walk lengths and the marks of a run's state.
#pragma once

#include <atomic>
#include <cstdint>

struct AutoTuneState {
  // Input-power readings still awaited, end-of-search waits, or the fine candidate 0..2 (per state).
  std::atomic<int32_t> TuneCount;
  // Steps left in the current C walk and L walk.
  std::atomic<int32_t> StepsC;
  std::atomic<int32_t> StepsL;
  // 1 when the last tuning was abandoned for lack of input power.
  std::atomic<uint8_t> TuneNoPower;
  // Readings evaluated since the tuning started (all phases), for the screens and the reports.
  std::atomic<int32_t> tuneReadings;
  // 0 no tuning since start-up, 1 a tuning runs, 2 the last tuning has ended. A step that finds
  // the tuning ended while tuneState says otherwise (the status steering stored it late) puts
  // tuneState back to 0.
  std::atomic<uint8_t> tuneRun;
  // 1 while a tuning runs that put the operating amplifier into standby for its readings: its
  // end owes the operator the operate state back.
  std::atomic<uint8_t> tuneFromOperate;
  // Readings of the running (or the last) tuning that found the amplifier's alarm bit set.
  std::atomic<int32_t> tuneAlarms;
};
