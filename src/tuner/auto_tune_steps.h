// The pieces of automatic tuning's search that its stages share: taking a reading, the target test, the end of an evaluation and the setting of C and L.
#pragma once

#include <cstdint>

struct Works;

// What an evaluator's reading did to the tuning.
enum class TuneOutcome { Continue, Hit, Stopped };

// The operations below expect g_tuneMutex held by the caller.

// The reading of the tune value sent last into tuneParam: an amplifier alarm counts as SWR 100
// (the alarm is cleared before the next poll); logs the reading and counts it.
void TakeTuneReading(Works* works);
// The best-so-far and history update of a reading (CtrlNuovoTune).
void RecordTuneReading();
// A hit of the fine evaluators on tuneParam, logged: below the target when one above 1.0 is set,
// else 1.1 or lower.
bool FineTuneTargetHit(Works* works);
// True when swr meets the stop target by the same rule, without a log line.
bool TuneTargetMet(Works* works, float swr);
// Ends the tuning on a hit (best applied and stored), then stops it when the EXT IO transceiver
// no longer transmits.
TuneOutcome FinishTuneReading(Works* works, bool hit);
// TuneC and TuneL, and the word's C and L bits.
void SetTuneCL(Works* works, int c, int l);
// The readings a phase may take (SWRTimeoutCICLI by AutoTuneMaxCicli).
int TuneCycleLimit(Works* works);
