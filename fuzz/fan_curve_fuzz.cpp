// Fuzz target: a fan curve (/opt/set/ventola.txt, ventolaSSB.txt, ventolaDIG.txt), read and then followed through a rise and fall of temperature.
#include <cstddef>
#include <cstdint>

#include "amplifier/thermal.h"
#include "fuzz_board.h"

// The first byte chooses the fan work mode (0 .. 2), the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzBoardInit();
  int mode = data[0] % 3;
  for (int other = 0; other < 3; ++other) FuzzRemoveBoardFile(VentolaFilePath(other));
  FuzzWriteBoardFile(VentolaFilePath(mode), data + 1, size - 1);
  FuzzWorks w;
  ReadVentolaFile(w.get(), 0);
  if (mode != 0) ReadVentolaFile(w.get(), mode);
  w->FANmode = static_cast<uint8_t>(mode);
  w->startupDone = 1;
  // Up from 20 C to 110 C and down again, with every row's temperature on the way.
  const int rows = w->fanCurveRows[mode];
  for (int step = 0; step <= 36; ++step) {
    float t = static_cast<float>(step <= 18 ? 20 + step * 5 : 110 - (step - 18) * 5);
    for (float at : {t, step < rows && step < kFanCurveRowsMax ? w->fanCurve[mode][step].temperature : t}) {
      w->temp1 = at - 10;
      w->temp2 = at;
      w->cpuTemp = at;
      searchPercentVentola(w.get());
      FuzzSendQueuedCommands(w.get());
      w->fanCmdPending = 0;  // the FN reply has come
    }
  }
  for (int percent : {0, 70, 80, 100}) {
    volatile float t = SearchTemperatureFromVentola(percent, w->fanCurve[mode], rows);
    (void)t;
  }
  return 0;
}
