// Automatic tuning: the coarse scan, the fine walks and the fine search over the tuner's C and L, their start and end, the tune keys and the transceiver-started tuning.
#pragma once

#include <atomic>
#include <cstdint>

#include "tuner/tuning_states.h"

struct Works;

// One reading of the search: the measurement and the tune value it was taken at.
struct TuneRecord {
  float swr;      // 0 without power, at most 100
  float fwd;      // forward power, W
  int32_t L;
  int32_t C;
  uint32_t word;  // the complete tune value
};

constexpr int kTuneHistory = 10;
constexpr int kTuneTableRows = 36;   // 0..17 coarse table, 18..35 the fine result of coarse row k at 18 + k
constexpr int kTuneCoarseRows = 18;
constexpr int kTuneCycleLimits = 5;

// Program-wide records of the search. They are changed only by the functions below, which
// serialise among themselves; read them only while no tuning runs.
extern TuneRecord tuneParam;          // the latest reading
extern TuneRecord miglioretuneParam;  // the best reading so far
extern TuneRecord starttuneParam;     // where the current fine walk started
extern TuneRecord vTuneParam[kTuneHistory];   // readings, newest first
extern TuneRecord TUNEtableL[kTuneTableRows];
extern std::atomic<int32_t> cnttune;  // readings of the current phase (the cycle counter)
// Cycle limits by AutoTuneMaxCicli and their labels.
extern const int32_t SWRTimeoutCICLI[kTuneCycleLimits];
extern const char SWRTimeout[kTuneCycleLimits][6];

// Zeroes the fields automatic tuning owns and clears the program-wide records. Called at start
// after InitGlobalVar.
void InitAutoTuneDefaults(Works* works);

// One step of the search; called by the status decoding after every status reply while
// tuneState is 1 (or was just made 3). Leaves the next tune value in TuneVal.
void TuneTask(Works* works);

// Starts a tuning: the search chosen by FineTuneNext and, for the complete key, AutoTuneTipo
// (auto_tune_estimate.h), the set-up commands queued as one burst, after the standby command when
// the amplifier operates. False (tuneRequest 0x08, nothing else) while the tuner is bypassed.
bool StartAutotune(Works* works);
// Ends a tuning. A good result (SWR above 0 and at most 6) goes to the tune memory when store
// is 1 (an estimate search's above 1.5 with kErrTuneSwrWarning); a bad one raises
// kErrTuneMaxSwr, or kErrTuneLowPower after a lack of input power. An amplifier the start put
// into standby operates again after a good result that was stored; the log and the tuner line
// say where it is and what alarms the tuning met.
void EscAutoTune(Works* works, int store);
// In EXT IO mode, ends the running tuning when the transceiver has stopped transmitting.
void VerifyStopAutotune(Works* works);
// Applies the best reading: tune value, C, L and the shown SWR and forward power.
void TuneEnd(Works* works);

// The tune key: starts a tuning, or aborts the one running.
void GoTune(Works* works);
// The fine and the complete tune keys of the tuner page: refused while the tuner is bypassed
// (notice "ByPass active."), otherwise they choose the search and press GoTune.
void TuneFineKey(Works* works);
void TuneCompleteKey(Works* works);

// The transceiver-started tuning rules, run by the supervisor loop on every pass; they act only
// in EXT IO mode with automatic tuning allowed. counter1 and counter2 are the loop's two timers.
void TransceiverTuneRules(Works* works, int* counter1, int* counter2);

// The evaluators, the table operations and the carrier waits the states are made of.
void TuneStep(Works* works);
void TuneStepComplete(Works* works);
void TuneStepCompleteFine(Works* works);
void CtrlNuovoTune(Works* works);
void TuneTableSearchL(Works* works);
void Clr_vTuneParam(Works* works);
void Clr_vTuneParam_fast(Works* works);
void SortTuneTab(Works* works);
void SortTuneTab2(Works* works);
void StampaTuneTabL(Works* works);
void WaitTune1(Works* works);
void WaitTune2(Works* works);

