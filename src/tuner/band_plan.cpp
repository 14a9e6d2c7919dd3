// The band plan: the eleven default amateur bands and the lookup of the band that holds the operating frequency.
#include "tuner/band_plan.h"

#include "record/shared_text.h"
#include "record/works.h"

const BandPlanEntry kDefaultBandPlan[11] = {
    {"160m", 1800000, 2000000},   {"80m", 3500000, 4000000},    {"60m", 5330500, 5450000},
    {"40m", 7000000, 7300000},    {"30m", 10100000, 10150000},  {"20m", 14000000, 14350000},
    {"17m", 18068000, 18168000},  {"15m", 21000000, 21450000},  {"12m", 24890000, 24990000},
    {"10m", 28000000, 29700000},  {"6m", 50000000, 54000000},
};

static_assert(sizeof kDefaultBandPlan / sizeof kDefaultBandPlan[0] == kMaxBands);

void SetDefaultBandPlan(Works* w) {
  for (int i = 0; i < kMaxBands; ++i) {
    BandRow& row = w->BandTable[i];
    // The screens and the remote status text read the label while another thread may load a bank.
    WriteSharedText(row.label, kDefaultBandPlan[i].label);
    row.low = kDefaultBandPlan[i].low;
    row.high = kDefaultBandPlan[i].high;
  }
  w->NumBands = kMaxBands;
}

int SearchBandaIdx(Works* w) {
  int n = w->NumBands.load();
  if (n > kMaxBands) n = kMaxBands;
  int32_t f = w->freqHz.load();
  for (int i = 0; i < n; ++i) {
    if (w->BandTable[i].low.load() <= f && f <= w->BandTable[i].high.load()) return i;
  }
  return -1;
}
