// Fuzz target: a tune memory file (/opt/set/atu_antA.txt, atu_antA_bN.txt), read and then recalled for frequencies all over the slots.
#include <cstddef>
#include <cstdint>

#include "fuzz_board.h"
#include "tuner/frequency_change.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

// The first byte chooses the bank (0 .. 19) and the antenna (0 .. 2), the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzBoardInit();
  int bank = data[0] % kBankCount;
  int antenna = data[0] / 20 % 3;
  char path[64];
  TabAtuFileName(bank, antenna, path, sizeof path);
  FuzzWriteBoardFile(path, data + 1, size - 1);
  FuzzWorks w;
  LoadTabAtu(w.get(), bank, antenna);
  w->antenna = antenna;
  // Each segment's first frequency, its middle and the one just below the next segment, and
  // a few beyond the table: the recall of a frequency change (stored or nearest setting).
  for (int k = 0; k < kTabAtuStepRows; ++k) {
    int32_t start = tabAtuStep[k].start;
    int32_t next = k + 1 < kTabAtuStepRows ? tabAtuStep[k + 1].start : 72000000;
    for (int32_t f : {start, start + (next - start) / 2, next - 1}) {
      w->freqHz = f;
      GestioneLoadTuneVal(w.get());
      FuzzSendQueuedCommands(w.get());
      WaitSemaforoTuneval(w.get());
      LoadTuneFromMEM(w.get(), antenna);
      StopSemaforoTuneval(w.get());
    }
  }
  return 0;
}
