// Automatic tuning's recovery stage: when the search ends above its stop target, a pattern search over both networks and the whole C and L range, from the best settings seen, one reading per status reply.
#pragma once

#include <cstdint>

#include "tuner/tuning_states.h"

struct Works;

// The last of the recovery stage's states (kTuneRecoveryStart..kTuneRecoveryLast).
constexpr int kTuneRecoveryLast = kTuneRecoveryRead;

// Readings the recovery stage takes at most. It also ends when the cycle count of the phase
// reaches the cycle limit, so that the whole phase stays within it and the best is stored as at
// the search's own end; a limit lowered while it runs ends the tuning as the cycle limit does.
constexpr int kTuneRecoveryMaxReadings = 300;

// On by default; the tuning report and the tests turn it off to see the search alone.
void SetTuneRecoveryEnabled(bool on);
bool TuneRecoveryEnabled();

// The operations below expect g_tuneMutex held by the caller.

// Notes which search a starting tuning runs (1 complete, 0 fine): the complete search leaves
// its coarse table for the recovery's starts, the fine search's table is an older tuning's.
void NoteTuneSearchKind(int complete);
// True when the search ended with a best above its stop target, with input power present and
// the recovery enabled: the tuning then goes on at kTuneRecoveryStart instead of ending.
bool TuneRecoveryWanted(Works* works);
// One step of the recovery stage (autoTuneStep kTuneRecoveryStart..kTuneRecoveryLast).
void TuneRecoveryStep(Works* works);

// What the last tuning's recovery did, for the screens' logs and the tuning report.
struct TuneRecoveryStats {
  bool ran = false;             // the recovery stage started
  int searchReadings = 0;       // readings of the search before it
  float searchBestSwr = 0;      // best SWR the search had measured
  uint32_t searchBestWord = 0;  // and its tune value
  int readings = 0;             // readings the recovery took
  int cycles = 0;               // the cycle count (cnttune) at its last reading
};
TuneRecoveryStats LastTuneRecovery();
