// The tuner's actions on the tune word: the link's preparation of the tune value commands, the manual C, L and mode steps, and the bypass key.
#include "tuner/tune_actions.h"

#include <atomic>
#include <cstdint>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "record/works.h"
#include "platform/log.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

// One manual step of C or L under the lock; the word goes out when it changed.
void ManualStep(Works* w, std::atomic<int32_t>& value, int delta, void (*apply)(Works*, int)) {
  WaitSemaforoTuneval(w);
  // The old word is kept so that only a real change is queued.
  uint32_t before = w->TuneVal.load();
  int v = value.load();
  // The limits are checked before the step: 510 still goes up to 511, while 511 and 0 stay where
  // they are.
  if ((delta > 0 && v <= 510) || (delta < 0 && v > 0)) value = v + delta;
  // This runs even when the limit stopped the step, so a word whose bits disagreed with the stored
  // value is brought in line and then sent.
  apply(w, value.load());
  bool changed = w->TuneVal.load() != before;
  StopSemaforoTuneval(w);
  if (changed) IncPNTIn_CMDLinear(kCmdSendTuneValue, w);
}

}  // namespace

// Takes the tune-value lock itself, so a caller already holding it would wait forever.
void PrepareTuneValueCommand(Works* w, int code) {
  switch (code) {
    case kCmdRecallTuneValue:
      WaitSemaforoTuneval(w);
      // LoadTuneFromMEM expects the lock to be held. The bypass flag is cleared after it, whether
      // or not a setting was found.
      LoadTuneFromMEM(w, w->antenna.load());
      w->TunerBypassed = 0;
      StopSemaforoTuneval(w);
      break;
    case kCmdTunerBypassKeep:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 1;
      // Only the mode bits are replaced, so the C and L bits survive the bypass.
      ReplaceTuneBits(w, kTuneModeMask, kTuneModeBypass);
      StopSemaforoTuneval(w);
      break;
    case kCmdTunerDefault:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 0;
      // The whole word is overwritten, including bits outside the three masks; TuneC and TuneL are
      // zeroed to agree with it.
      w->TuneVal = kTuneModeCL;
      w->TuneC = 0;
      w->TuneL = 0;
      StopSemaforoTuneval(w);
      break;
    case kCmdTunerBypassZero:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 1;
      w->TuneVal = kTuneModeBypass;
      w->TuneC = 0;
      w->TuneL = 0;
      StopSemaforoTuneval(w);
      break;
    default:
      break;
  }
}

void TuneCUp(Works* w) { ManualStep(w, w->TuneC, +1, SetC); }
void TuneCDown(Works* w) { ManualStep(w, w->TuneC, -1, SetC); }
void TuneLUp(Works* w) { ManualStep(w, w->TuneL, +1, SetI); }
void TuneLDown(Works* w) { ManualStep(w, w->TuneL, -1, SetI); }

bool TuneNextMode(Works* w) {
  if (w->tuneState.load() != 0) return false;
  WaitSemaforoTuneval(w);
  int mode = w->TuneMode.load();
  // SetMode also moves the bypass flag: stepping from 2 to 3 sets it, from 3 to 1 clears it.
  SetMode(w, mode < 3 ? mode + 1 : 1);
  StopSemaforoTuneval(w);
  IncPNTIn_CMDLinear(kCmdSendTuneValue, w);
  return true;
}

TuneBypassResult TuneBypassToggle(Works* w) {
  if ((w->AutoTuneMode.load() & 1) == 0) {
    w->NoticeFlags.fetch_or(kNoticeTuneNotEnabled);
    return TuneBypassResult::NotEnabled;
  }
  w->FineTuneNext = 0;
  w->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeBypassNotSaved));
  LogProgress("xxxxx TUNE_ByPass %x\n", w->TunerBypassed.load());
  // Leaving the bypass only clears the flag; the word keeps its bypass bit until the caller's
  // recall.
  if (w->TunerBypassed.load() != 0) {
    w->TunerBypassed = 0;
    return TuneBypassResult::Restored;
  }
  // Set at once, although preparing the queued command sets it again, so a second press before
  // then already takes the restore path.
  w->TunerBypassed = 1;
  IncPNTIn_CMDLinear(kCmdTunerBypassKeep, w);
  SetTuneMessage(w, "Antenna Tuner Bypassed");
  return TuneBypassResult::Bypassed;
}
