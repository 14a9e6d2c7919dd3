// A complete automatic tuning run in-process against the simulated tuner, antenna and amplifier physics over a modelled link, for the tuning report and the tests.
//
// The link is modelled, not run: every command and status reply costs its bytes at 115200 baud,
// the micro-controller's reaction and the decoder's pauses (10 ms after a status reply, 10 ms
// more for the extra poll, 20 ms after any other reply), and the search's own pauses advance
// the same simulated clock. The caller sets the board root (the tune memory files land there)
// and puts the board clock in stepping mode.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/tuner_physics.h"

struct Works;

// Tune carrier at the amplifier's input during the runs, W.
constexpr double kTuningRunDriveWatts = 5.0;

struct TuningRunOptions {
  bool recovery = true;   // the recovery stage after the search
  float target = 0;       // SWRescAutoTune
  int cycleLimit = 0;     // AutoTuneMaxCicli
  bool fine = false;      // the fine tune key instead of the complete one
  uint32_t startWord = 0x00800000;  // the tuner's setting before: the default, network CL, C = L = 0
};

struct TuningRun {
  int readings = 0;  // readings the tuning evaluated
  int polls = 0;     // status replies during the tuning
  double seconds = 0;
  double reached = 0;  // SWR of the setting the tuning left, from the physics
  double best = 0;     // best SWR any tune word gives
  uint32_t word = 0;   // the tune value the tuner holds at the end
  uint32_t bestWord = 0;
  bool stored = false;  // the result went to the tune memory
  std::vector<int> errors;  // error codes raised
  std::vector<int> commands;  // codes of the commands sent other than status polls, then what the end queued
  // The recovery stage: whether it ran, the readings before it and its own, and the SWR of the
  // setting the search had found, from the physics.
  bool recoveryRan = false;
  int searchReadings = 0;
  int recoveryReadings = 0;
  int recoveryCycles = 0;  // the cycle count at the recovery's last reading
  double searchReached = 0;
  uint32_t searchWord = 0;
  // Tune values the tuner received, in order, and the most relays one change of value moved
  // before and during the recovery stage.
  std::vector<uint32_t> words;
  // Readings of the recovery stage until it first read the setting it ended with (0 when it
  // ended with the search's).
  int recoveryBestAt = 0;
  int searchRelayChange = 0;
  int recoveryRelayChange = 0;
};

// A search from a tune key against `kind` at hz, run to its end and the tune value
// sent after it. When `poke` is given it runs before every status reply the tuning takes, with
// the works record and the number of that reply, and may change the record (press a key, raise
// an alarm bit through the returned alarm flag).
struct TuningPoke {
  virtual ~TuningPoke() = default;
  // True raises the amplifier alarm bit in this status reply; it stays until CPFFFF clears it.
  virtual bool BeforeStatus(Works* works, int poll) = 0;
};
TuningRun RunTuning(AntennaKind kind, double hz, const TuningRunOptions& options, TuningPoke* poke = nullptr);

// Relays that differ between two tune values.
int RelayChange(uint32_t from, uint32_t to);
