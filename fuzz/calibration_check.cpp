// What the calibration read from the files drives: threshold selection, factors and powers for frequencies of every row.
#include "calibration_check.h"

#include "amplifier/telemetry.h"
#include "amplifier/thresholds.h"
#include "fuzz_board.h"

void ExerciseCalibration(Works* w) {
  int rows = w->confRows;
  for (int i = 0; i <= rows && i < kConfRowsMax; ++i) {
    int32_t start = i < rows ? static_cast<int32_t>(w->confStore[i].start) : 54000000;
    for (int32_t f : {start, FrequencyNear(start, -1)}) {
      w->freqHz = f;
      SearchCambioSoglie_TS(w);
      FuzzSendQueuedCommands(w);
      for (int kind = kFactorForward; kind <= kFactorCorrection; ++kind) {
        volatile float k = SearchK(w, kind);
        (void)k;
      }
      for (int count : {0, 1, 139, 140, 2047, 4095}) {
        w->adcIn = count;
        w->adcFwd = count;
        w->adcRefl = count / 2;
        UpdatePowersFromReadings(w);
      }
    }
  }
}
