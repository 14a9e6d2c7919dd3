// Automatic tuning's control: the start and the end of a tuning, the tune keys and the transceiver-started tuning rules.
#include "tuner/auto_tune.h"

#include <cstdio>

#include "amplifier/command_queue.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "tuner/auto_tune_estimate.h"
#include "tuner/auto_tune_lock.h"
#include "tuner/auto_tune_recovery.h"
#include "tuner/auto_tune_steps.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

std::recursive_mutex g_tuneMutex;
std::atomic<bool> g_tuneEnding{false};

namespace {

constexpr float kStoreSwrLimit = 6.0f;
// An estimate search that ends above this, short of its stop target, stores with a warning.
constexpr float kEstimateWarnAbove = 1.5f;
// The running tuning began with the estimate search (it may have gone on with the recovery).
bool g_estimateTuning = false;
constexpr int kCarrierWaitPasses = 30;

}  // namespace

bool VerifyStopLocked(Works* w) {
  if (w->ModeWorkIdx.load() != 1 || w->RadioTx.load() != 0 || w->tuneState.load() == 0) return false;
  LogProgress("esc tune TUNEMENU Da NEB\n");
  EscAutoTuneLocked(w, 0);
  w->tuneRequest.fetch_or(kReqRefused);
  return true;
}

namespace {

// What the end of a tuning owes the operator: the amplifier back in operate when the tuning put
// it into standby and ended matched (a mismatched antenna would trip it in operate at once, so
// after a failed or stopped tuning it stays in standby), and the alarms the tuning met, which
// its clear commands took off the error list. Both are logged and shown on the tuner line.
void ReportTuningEnd(Works* w, bool matched, bool stopped) {
  const int alarms = w->tuneAlarms.load();
  char note[24] = "";
  if (alarms > 0) {
    LogProgress("TUNE END: %d amplifier alarm(s) during the tuning, cleared\n", alarms);
    snprintf(note, sizeof note, ", %d alarm%s", alarms, alarms == 1 ? "" : "s");
  }
  if (w->tuneFromOperate.exchange(0) == 0) {
    if (alarms > 0) SetTuneMessage(w, "Tune: %d amplifier alarm%s cleared", alarms, alarms == 1 ? "" : "s");
    return;
  }
  if (matched) {
    IncPNTIn_CMDLinear(kCmdAmpOperate, w);
    LogProgress("TUNE END: amplifier back to operate\n");
    SetTuneMessage(w, "Tuned SWR %.2f, back to Operate%s", static_cast<double>(miglioretuneParam.swr), note);
    return;
  }
  LogProgress("TUNE END: amplifier left in standby, the tuning %s\n", stopped ? "was stopped" : "found no match");
  SetTuneMessage(w, "Tune %s: amplifier in Standby%s", stopped ? "stopped" : "failed", note);
}

}  // namespace

void EscAutoTuneLocked(Works* w, int store) {
  g_tuneEnding = true;
  float best = miglioretuneParam.swr;
  const bool matched = store == 1 && best > 0 && best <= kStoreSwrLimit;
  // A best of 0 is a reading without power: nothing was measured, nothing is stored.
  if (best > 0 && best <= kStoreSwrLimit) {
    if (store == 1) InsertTuneToMem(w, w->NumBanco.load(), w->antenna.load());
    // The written searches store up to 6 without a word; the estimate search says when its
    // result is no real match, so that a tune shown as done is one.
    if (matched && g_estimateTuning && best > kEstimateWarnAbove && !TuneTargetMet(w, best)) {
      AddErrore(w, kErrTuneSwrWarning);
      LogProgress("TUNE END: SWR %05.2f above %.1f, stored with a warning\n", static_cast<double>(best),
                  static_cast<double>(kEstimateWarnAbove));
    }
  } else {
    AddErrore(w, w->TuneNoPower.load() == 1 ? kErrTuneLowPower : kErrTuneMaxSwr);
    LogProgress("------- ERRORE MAX TUNE (%f)\n", static_cast<double>(tuneParam.swr));
  }
  // The written searches pause a second here, before even their best setting goes out. Nothing
  // waits on the pause, so the estimate search, whose time is the operator's, ends without it.
  if (!EstimateSearchRuns(w)) BoardSleepMs(1000);
  IncPNTIn_CMDLinear(kCmdAttenuator, w);
  ReportTuningEnd(w, matched, store != 1);
  cnttune = 0;
  if ((w->AutoTuneMode.load() & 1) != 0) w->tuneRequest.fetch_or(kReqEnded);
  w->tsBandSent = -1;
  LogProgress("------- Esc AutoTune (0x%x)\n", w->tuneRequest.load());
  w->tuneRun = 2;
  w->tuneState = 0;
  w->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeWaitingForTune));
  w->TuneNoPower = 0;
  g_tuneEnding = false;
}

bool StartAutotuneLocked(Works* w) {
  LogProgress("START AUTOTUNE!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
  if (w->TunerBypassed.load() == 1) {
    w->tuneRequest.fetch_or(kReqRefused);
    return false;
  }
  // The tuner's relays switch under the carrier alone: an operating amplifier would amplify it
  // into a mismatch, and trip there into standby by itself. It goes into standby first, and the
  // end of the tuning brings it back.
  w->tuneAlarms = 0;
  w->tuneFromOperate = 0;
  if (w->ampBypass.load() == 0) {
    IncPNTIn_CMDLinear(kCmdAmpBypass, w);
    w->tuneFromOperate = 1;
    LogProgress("TUNE: amplifier to standby for the tuning\n");
  }
  g_estimateTuning = w->FineTuneNext.load() == 0 && EstimateSearchChosen(w);
  if (g_estimateTuning) {
    LogProgress("TUNE ESTIMATE------------ TIPO: %c !!!!!!!!!!!!!!!!!!!!!!!!!!\n", kTuneTipoEstimate);
    w->autoTuneStep = kTuneEstimateStart;
  } else if (w->FineTuneNext.load() == 0) {
    char tipo = w->setup != nullptr ? w->setup->AutoTuneTipo.load() : '0';
    LogProgress("TUNE COMPLETE------------ TIPO: %c !!!!!!!!!!!!!!!!!!!!!!!!!!\n", tipo);
    w->autoTuneStep = kTuneCompleteStart;
  } else {
    LogProgress("TUNE FINE------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    w->autoTuneStep = kTuneFineStart;
  }
  NoteTuneSearchKind(w->autoTuneStep.load() == kTuneCompleteStart ? 1 : 0);
  // The walks step TuneC and TuneL; they start from the setting the tuner really holds.
  w->TuneC = DecodeCapacitaFromTuneval(w->TuneVal.load());
  w->TuneL = DecodeInduttanzaFromTuneval(w->TuneVal.load());
  IncPNTIn_CMDLinear(kCmdProtectionOn, w);
  if ((w->ampState0.load() & 1) != 0) {
    w->antennaIn = 0;
    IncPNTIn_CMDLinear(kCmdAntennaInput, w);
  }
  IncPNTIn_CMDLinear(kCmdAttenuatorTune, w);
  w->tsValues[0] = 4095;
  IncPNTIn_CMDLinear(kCmdThresholds, w);
  w->TunerBypassed = 0;
  IncPNTIn_CMDLinear(kCmdClearProtections, w);
  IncPNTIn_CMDLinear(kCmdProtectionOff, w);
  w->tuneReadings = 0;
  w->cmdQueueActive = 1;
  w->tuneRun = 1;
  w->tuneState = 1;
  LogProgress("----------------------------------- START AUTO TUNE (%x) %i\n", w->tuneRequest.load(),
              w->tuneState.load());
  return true;
}

bool StartAutotune(Works* w) {
  TuneGuard lock(g_tuneMutex);
  return StartAutotuneLocked(w);
}

void EscAutoTune(Works* w, int store) {
  TuneGuard lock(g_tuneMutex);
  EscAutoTuneLocked(w, store);
}

void VerifyStopAutotune(Works* w) {
  TuneGuard lock(g_tuneMutex);
  VerifyStopLocked(w);
}

void GoTune(Works* w) {
  TuneGuard lock(g_tuneMutex);
  if ((w->TUNEenabled.load() & 0x80) != 0) return;
  if (w->tuneState.load() != 0) {
    LogProgress("esc tune TUNEMENU\n");
    EscAutoTuneLocked(w, 0);
    return;
  }
  LogProgress("c-START TUNE (%x)!!\n", w->tuneRequest.load());
  if ((w->AutoTuneMode.load() & 1) == 0 || (w->tuneRequest.load() & kReqRefused) != 0) {
    LogProgress("NO TUNE!!\n");
    w->NoticeFlags.fetch_or(kNoticeTuneNotEnabled);
    return;
  }
  bool started = StartAutotuneLocked(w);
  LogProgress("b-START TUNE %i!!\n", w->autoTuneStep.load());
  // The carrier is asked of the EXT IO transceiver only for a tuning that really started.
  if (started && w->ModeWorkIdx.load() == 1) {
    w->tuneRequest.fetch_and(static_cast<uint8_t>(~kReqCarrierAsked));
    w->tuneRequest.fetch_or(kReqByKeys);
    LogProgress("a-START TUNE!!\n");
  }
}

namespace {

void TuneKey(Works* w, int fine) {
  if (fine == 1) {
    LogProgress("xxxxx FINE AUTO TUNE_ByPass %x\n", w->TunerBypassed.load());
  } else {
    LogProgress("xxxxx COMPLETE AUTO TUNE_ByPass %x\n", w->TunerBypassed.load());
  }
  if (w->TunerBypassed.load() == 1) {
    w->NoticeFlags.fetch_or(kNoticeBypassActive);
    return;
  }
  w->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeBypassNotSaved));
  w->FineTuneNext = fine;
  GoTune(w);
}

}  // namespace

void TuneFineKey(Works* w) { TuneKey(w, 1); }
void TuneCompleteKey(Works* w) { TuneKey(w, 0); }

void TransceiverTuneRules(Works* w, int* a, int* b) {
  if (w->ModeWorkIdx.load() != 1 || (w->AutoTuneMode.load() & 1) == 0) return;
  TuneGuard lock(g_tuneMutex);
  uint8_t req = w->tuneRequest.load();
  bool tx = w->RadioTx.load() == 1;
  // 1. The transceiver transmits and no tuning of its own or of the keys is under way.
  if (tx && (req & (kReqByTransceiver | kReqByKeys)) == 0) {
    if (w->CarrierRequest.load() == 0 && w->CarrierHold.load() == 0) {
      // Marked first, so that whoever sees the tuning running also sees who started it.
      w->tuneRequest.fetch_or(kReqByTransceiver);
      if (w->tuneState.load() == 0) StartAutotuneLocked(w);
      *a = 0;
      *b = 0;
    } else if (w->CarrierHold.load() > 0) {
      --w->CarrierHold;
    }
    return;
  }
  // 2. and 3. A refused or stopped tuning: the flags clear about ten passes later.
  if ((req & kReqRefused) != 0) {
    if (*b + 10 < *a) {
      w->tuneRequest.fetch_and(static_cast<uint8_t>(~(kReqByTransceiver | kReqByKeys | kReqRefused)));
      if (!tx) {
        *a = 0;
        *b = 0;
      }
    } else {
      if (*b == 0) *b = *a;
      ++*a;
    }
    return;
  }
  // 4. A tuning started from the keys waits for the carrier it asks for.
  if ((req & kReqByKeys) != 0) {
    bool asked = (req & kReqCarrierAsked) != 0;
    if (!tx && !asked) {
      if (CmdQueueEmpty(w)) {
        w->tuneRequest.fetch_or(kReqAskCarrier);
        *a = 0;
        *b = 0;
      }
    } else if (!tx && asked) {
      if (++*a > kCarrierWaitPasses) {
        EscAutoTuneLocked(w, 0);
        AddErrore(w, kErrTuneNebAborts);
        w->tuneRequest.fetch_and(static_cast<uint8_t>(~(kReqByKeys | kReqCarrierAsked)));
      }
    } else if (tx && !asked) {
      *a = 0;
      *b = 0;
    }
  }
}

