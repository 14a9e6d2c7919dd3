// Automatic tuning's estimate search, chosen by AutoTuneTipo '2' for the complete tune key: the load estimated from a few readings of the network, its match taken straight from the network's model, then refined by readings.
#pragma once

#include "tuner/tuning_states.h"

struct Works;

// The AutoTuneTipo value that chooses the estimate search.
constexpr char kTuneTipoEstimate = '2';

// Readings the search takes at most before it ends with the best one.
constexpr int kTuneEstimateMaxReadings = 120;

// The operations below expect g_tuneMutex held by the caller.

// True when AutoTuneTipo chooses the estimate search for the complete key.
bool EstimateSearchChosen(Works* works);
// One step of the search (autoTuneStep kTuneEstimateStart..kTuneEstimateRead).
void TuneEstimateStep(Works* works);
// True while autoTuneStep is one of the search's states.
bool EstimateSearchRuns(Works* works);
