// Protection thresholds for the operating frequency, and the amplifier protection switch.
#include "amplifier/thresholds.h"

#include <cmath>

#include "record/calibration_table.h"
#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "record/works.h"
#include "platform/log.h"

namespace {

// Drops the fraction and holds the result within 0..4095, so 60.9 becomes 60.
int32_t Count(double value) {
  // The negated test also sends NaN to 0, as from 0/0; an infinite value passes it and ends at
  // 4095.
  if (!(value > 0)) return 0;  // a zero factor or limit gives no usable count
  double truncated = std::trunc(value);
  // The cap comes before the cast, because converting a double too large for int32_t is undefined.
  return truncated > 4095 ? 4095 : static_cast<int32_t>(truncated);
}

}  // namespace

void SearchCambioSoglie_TS(Works* w) {
  const ThresholdRow* table = w->confTable;
  int rows = w->confRows;
  int32_t freq = w->freqHz;
  if (table == nullptr || rows <= 0 || freq == 0) {
    if (w->tsBandSent.load() != kTsResend) return;
    w->tsValues[0] = 4095;
    w->tsValues[1] = 4095;
    w->tsValues[2] = 1500;
    w->tsValues[3] = 3700;
    w->tsBandSent = 0;
    IncPNTIn_CMDLinear(kCmdThresholds, w);
    return;
  }
  int row = -1;
  for (int i = 0; i + 1 < rows; ++i) {
    if (static_cast<int32_t>(table[i].start) <= freq && freq < static_cast<int32_t>(table[i + 1].start)) {
      row = i;
      break;
    }
  }
  if (row < 0) {
    // The amplifier keeps the thresholds last sent; which they are is logged once per stay on
    // frequencies without a row (and again after a change that asks for a new sending).
    if (w->tsBandSent.load() == kTsNoRow) return;
    w->tsBandSent = kTsNoRow;
    LogError("config.txt has no row for %d Hz: factors 1.0; thresholds in use, as last sent (counts): input %d, "
             "forward %d, reflected %d, current %d",
             freq, w->tsValues[0].load(), w->tsValues[1].load(), w->tsValues[2].load(), w->tsValues[3].load());
    return;
  }
  if (row == w->tsBandSent.load()) return;
  const ThresholdRow& r = table[row];
  w->tsValues[0] = Count(std::sqrt(static_cast<double>(r.inLimit) / r.inFactor));
  w->tsValues[1] = Count(std::sqrt(static_cast<double>(r.fwdLimit) / r.fwdFactor));
  w->tsValues[2] = Count(std::sqrt(static_cast<double>(r.reflLimit) / r.reflFactor));
  w->tsValues[3] = Count(static_cast<double>(r.currentLimit) * 4096 / 14.05);
  w->tsBandSent = row;
  IncPNTIn_CMDLinear(kCmdThresholds, w);
}

void AttivaDisattivaProtezione(Works* w, int on) {
  if (on == 1) {
    IncPNTIn_CMDLinear(kCmdProtectionOn, w);
    IncPNTIn_CMDLinear(kCmdAttenuatorFull, w);
    LogProgress("PROTEZIONE ON -------------\n");
  } else {
    IncPNTIn_CMDLinear(kCmdProtectionOff, w);
    LogProgress("PROTEZIONE OFF -------------\n");
  }
}
