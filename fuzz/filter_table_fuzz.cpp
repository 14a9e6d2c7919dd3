// Fuzz target: the band filter table /opt/set/filter.txt, read and then used to choose filters.
#include <cstddef>
#include <cstdint>

#include "amplifier/command_queue.h"
#include "fuzz_board.h"
#include "tuner/filter_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWriteBoardFile("/opt/set/filter.txt", data, size);
  FuzzWorks w;
  LoadTabFiltri(w.get());
  // The choice for the edges of every entry and just outside them.
  for (const FilterEntry& e : w->FilterTable) {
    for (int32_t f : {e.Fstart.load(), e.Fstop.load(), FrequencyNear(e.Fstart, -1), FrequencyNear(e.Fstop, 1)}) {
      w->freqHz = f;
      SetFilterFromfreq(w.get());
    }
  }
  FuzzSendQueuedCommands(w.get());
  return 0;
}
