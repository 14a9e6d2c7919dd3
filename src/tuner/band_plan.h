// The band plan: the eleven default amateur bands and the lookup of the band that holds the operating frequency.
#pragma once

#include <cstdint>

struct Works;

struct BandPlanEntry {
  const char* label;
  int32_t low;
  int32_t high;
};

// The default band plan, in index order (160m .. 6m).
extern const BandPlanEntry kDefaultBandPlan[11];

// Writes the default labels and edges into the band table and sets NumBands to 11; the per-band
// settings of the rows stay as they are.
void SetDefaultBandPlan(Works* works);

// Index 0 .. NumBands-1 of the first band with low <= freqHz <= high, -1 when none holds it.
int SearchBandaIdx(Works* works);
