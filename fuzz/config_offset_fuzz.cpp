// Fuzz target: the ADC offsets /opt/set/config_offset.txt, read before a fixed calibration table as at start, and then used.
#include <cstddef>
#include <cstdint>

#include "amplifier/calibration.h"
#include "calibration_check.h"
#include "fuzz_board.h"

namespace {

// Two bands of a plain table: the offsets then decide every factor.
constexpr char kTable[] =
    "; start second fwdW fwdCount reflW reflCount inW inCount corr inLim curLim reflLim fwdLim\n"
    "1800000 2000000 100 1200 25 900 5 800 -0.007 6 30 40 700 0 0 0 0 0 0 0 0 0 0 0\n"
    "3500000 3800000 110 1250 25 880 5 820 -0.006 6 30 40 700 0 0 0 0 0 0 0 0 0 0 0\n"
    "54000000\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  static bool tableWritten = false;
  if (!tableWritten) {
    FuzzWriteBoardFile(kConfigPath, kTable);
    tableWritten = true;
  }
  FuzzWriteBoardFile(kConfigOffsetPath, data, size);
  FuzzWorks w;
  LoadConfigOffsetFile(w.get());
  ReadConfigFile(w.get());
  ExerciseCalibration(w.get());
  return 0;
}
