// A complete automatic tuning run in-process against the simulated amplifier micro with its tuner, load and amplifier physics over a modelled link, for the tuning reports and the tests.
//
// The link is modelled, not run: every command and status reply costs its bytes at 115200 baud
// and the micro-controller's reaction, and the replies go through the controller's own decoding
// with its pauses (10 ms after a status reply, 10 ms more for the extra poll, 20 ms after any
// other reply); the search's own pauses advance the same clock. The micro is the simulated
// board's (sim/amp_micro.h), answering in-process: its relays, its trip into standby on a high
// SWR in operate and its latched alarms are the ones the controller meets on the simulated
// board. The caller sets the board root (the tune memory files land there) and puts the board
// clock in stepping mode.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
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
  char tipo = '0';        // AutoTuneTipo, which chooses the complete key's search
  bool operate = false;   // the amplifier operates (AB0) when the key is pressed, else it stands by
  uint32_t storedWord = 0;  // a tune already in the tune memory for the frequency (0: none)
};

struct TuningRun {
  int readings = 0;  // readings the tuning evaluated
  int polls = 0;     // status replies during the tuning
  double seconds = 0;  // board time from the key to the last tune value the tuning sent
  double reached = 0;  // SWR of the setting the tuning left, from the physics
  double best = 0;     // best SWR any tune word gives
  uint32_t word = 0;   // the tune value the tuner holds at the end
  uint32_t bestWord = 0;
  bool stored = false;  // the result went to the tune memory
  std::vector<int> errors;  // tuning error codes raised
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
  // Relay operations: relays that changed state over all tune values sent during the tuning.
  int relayOperations = 0;
  // The most forward power (W, from the physics) flowing while the tuner's relays changed, and
  // whether any changed while the amplifier operated.
  double relayPowerW = 0;
  bool relayInOperate = false;
  // After the tuning and the commands its end queued: the amplifier operates, the amplifier
  // alarms the tuning met (readings with the alarm bit), and the tuner line of the panel.
  bool operatesAfter = false;
  int alarmReadings = 0;
  std::string tuneMessage;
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
// The same against a fixed load impedance (ohms) behind the tuner.
TuningRun RunTuningOnLoad(std::complex<double> load, double hz, const TuningRunOptions& options,
                          TuningPoke* poke = nullptr);

// Relays that differ between two tune values.
int RelayChange(uint32_t from, uint32_t to);
