// Fuzz target: the spectrum plot table /opt/set/plotter.txt, read and then looked up for every band.
#include <cstddef>
#include <cstdint>

#include "fuzz_board.h"
#include "tuner/band_plan.h"
#include "tuner/plot_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWriteBoardFile("/opt/set/plotter.txt", data, size);
  FuzzWorks w;
  LoadPlotterFile(w.get());
  for (const BandPlanEntry& band : kDefaultBandPlan) {
    for (int32_t f : {band.low, band.high, FrequencyNear(band.high, 1)}) {
      w->freqHz = f;
      volatile double offset = LoadOffsetBanda(w.get());
      (void)offset;
    }
  }
  return 0;
}
