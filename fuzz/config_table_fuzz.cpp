// Fuzz target: the calibration and threshold table /opt/set/config.txt, read with the default offsets and then used.
#include <cstddef>
#include <cstdint>

#include "amplifier/calibration.h"
#include "calibration_check.h"
#include "fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWriteBoardFile(kConfigPath, data, size);
  FuzzWorks w;
  ReadConfigFile(w.get());
  ExerciseCalibration(w.get());
  return 0;
}
