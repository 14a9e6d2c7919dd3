// Fuzz target: a memory bank's antenna table (/opt/set/antenna.txt, antenna_b1.txt .. antenna_b19.txt), read, applied on frequency changes and edited.
#include <cstddef>
#include <cstdint>

#include "fuzz_board.h"
#include "tuner/bank_table.h"
#include "tuner/frequency_change.h"

// The first byte chooses the bank (0 .. 19), the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzBoardInit();
  int bank = data[0] % kBankCount;
  char path[64];
  AntennaTableFileName(bank, path, sizeof path);
  FuzzWriteBoardFile(path, data + 1, size - 1);
  FuzzWorks w;
  w->ModeWorkIdx = LoadTabConfig(w.get(), bank);
  // What a frequency change does with each row: antenna, tuner, drive power, standby, attenuator.
  for (int i = 0; i < w->NumBands && i < kMaxBands; ++i) {
    const BandRow& row = w->BandTable[i];
    for (int32_t f : {row.low.load(), row.high.load(), FrequencyNear(row.high, 1)}) {
      w->freqHz = f;
      GestioneAntennaAutomatica(w.get());
      FuzzSendQueuedCommands(w.get());
    }
  }
  // The bank table screen's steps, up and down, on every field of every row.
  for (int i = 0; i < kMaxBands; ++i) {
    for (BandField field : {BandField::PwrIn, BandField::Att, BandField::AmpEnable, BandField::AntennaNr,
                            BandField::AtuOff}) {
      EditBandRow(w.get(), i, field, false);
      EditBandRow(w.get(), i, field, true);
    }
  }
  return 0;
}
