// The supervisor loop (timer thread): frequency following, screen saver, transmit layout, countdowns, meters.
#include "core/supervisor.h"

#include <algorithm>
#include <pthread.h>

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "amplifier/telemetry.h"
#include "amplifier/thermal.h"
#include "amplifier/thresholds.h"
#include "record/globals.h"
#include "core/probe_thread.h"
#include "core/meters.h"
#include "threads/threads.h"
#include "record/works.h"
#include "panel/screen_saver.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "remote/status_text.h"
#include "frames/ws_send.h"
#include "system/system_probes.h"
#include "transceiver/ext_io.h"
#include "record/transceiver_params.h"
#include "tuner/auto_tune.h"
#include "tuner/filter_table.h"
#include "tuner/frequency_change.h"

namespace {

bool AmpTransmits(Works* w) { return (w->ampState1.load() & 1) != 0; }

// A copy of the transceiver parameter block; when the EXT IO link holds it too long, the copy
// of the last pass stands.
const TransceiverParams& CopyParams(Works* w, SupervisorCycle* c) {
  TransceiverParams copy{};
  if (w->rxParams != nullptr && getParameters(&copy, w)) c->params = copy;
  return c->params;
}

void LinkFaultStep(Works* w) {
  if (w->LinkFault.load() == -1) {
    w->screen = Screen::Work;
    w->workImageRequest = 1;
    w->LinkFault = 0;
  }
}

void TransmitLayoutStep(Works* w) {
  if (AmpTransmits(w)) {
    if (w->ViewTX.load() > 0 && w->savedViewType.load() == -1) {
      w->savedViewType = w->ViewType.load();
      w->ViewType = w->ViewTX.load();
      w->workImageRequest = 1;
    }
    DisattivoScreenSave(w);
  } else if (w->ViewTX.load() > 0 && w->savedViewType.load() != -1) {
    w->ViewType = static_cast<uint8_t>(w->savedViewType.load());
    w->workImageRequest = 1;
    w->savedViewType = -1;
  }
  if ((w->ampState3.load() & 8) != 0) DisattivoScreenSave(w);
}

// The saver's picture is loaded by the pass's drawing.
void ScreenSaverStep(Works* w, SupervisorCycle* c) {
  int idx = w->SaveScreenIdx.load();
  if (idx < 0 || idx > 5 || w->ScreenSaverOn.load() != 0) return;
  long minutes = static_cast<long>(BoardNowMs() / 1000 - w->LastKeyTime.load()) / 60;
  if (minutes >= SaveScreen[idx]) {
    w->ScreenSaverOn = 1;
    c->drawing.saverStarted = true;
  }
}

// Every two minutes, when no probe runs and the service menu does not hold the network: a LAN
// probe and a fresh information file, which the probe thread writes. The time of the schedule is
// noted here, so that the file is written once per period even while no LAN probe thread takes
// the time itself. Before the first probe (lanInfoTime 0) one is due at once.
void LanProbeStep(Works* w) {
  if (w->lanInfoBusy.load() != 0 || (w->ServiceFlags.load() & 8) != 0) return;
  int64_t now = BoardNowMs() / 1000;
  int64_t last = w->lanInfoTime.load();
  if (last != 0 && (now - last) / 60 < 2) return;
  w->lanInfoTime = std::max<int64_t>(now, 1);  // never the "none yet" value
  StartThreadLANinfo(w);
  AskProbe(kAskInfoFile);
}

void FrequencySourceStep(Works* w, const TransceiverParams& params) {
  switch (w->ModeWorkIdx.load()) {
    case 1:
      if (!AmpTransmits(w) && params.freq > 0) w->freqHz = params.freq;
      break;
    case 2:
    case 0:
      if (w->antennaIn.load() > 0) {
        w->antennaIn = 0;
        IncPNTIn_CMDLinear(kCmdAntennaInput, w);
      }
      if (w->ModeWorkIdx.load() == 0 && w->freqMeasured.load() > 0) w->freqHz = w->freqMeasured.load();
      // The FT-817's frequency once its link has decoded one.
      if (w->ModeWorkIdx.load() == 2 && w->catSerFreq.load() > 0) w->freqHz = static_cast<int32_t>(w->catSerFreq.load());
      break;
    default:
      break;
  }
}

void PttOutStep(Works* w, SupervisorCycle* c, const TransceiverParams& params) {
  int second = static_cast<int>(BoardNowMs() / 1000 % 60);
  if (second == c->lastSecond) return;
  c->lastSecond = second;
  if (params.pttOut == 1 && (w->TUNEpttout.load() & 1) != 0 && params.tx == 0) {
    w->TUNEpttout |= 2;
    LogProgress("SET PTTOUT... %i %i \n", params.pttOut, w->TUNEpttout.load());
  }
}

void ExtIoStep(Works* w, SupervisorCycle* c, const TransceiverParams& params) {
  if (w->ModeWorkIdx.load() != 1) return;
  w->RadioTx = static_cast<uint8_t>(params.tx != 0);
  if (params.tx != 0) DisattivoScreenSave(w);
  if (!AmpTransmits(w) && w->tuneState.load() == 0 && params.tx == 0 && params.antennaInput != w->antennaIn.load()) {
    int previous = w->antennaIn.load();
    w->antennaIn = params.antennaInput;
    IncPNTIn_CMDLinear(kCmdAntennaInput, w);
    LogProgress("----------***************** SET ANTENNA IN:%i (%i %i)\n", params.antennaInput, previous,
                w->ModeWorkIdx.load());
  }
  TransceiverTuneRules(w, &c->tuneCounter1, &c->tuneCounter2);
}

// The no-calibration warning follows the operating frequency: listed while no config.txt row
// holds it (the powers then read with factor 1.0), taken off once one does. A recovery that
// deleted it while the frequency still has no row sees it listed again at the next pass.
void CalibrationWarningStep(Works* w) {
  bool missing = !FrequencyHasCalibration(w);
  if (missing == (ExistError(w, kErrNoCalibration) == 1)) return;
  if (missing) {
    AddErrore(w, kErrNoCalibration);
  } else {
    DeleteErrore(w, kErrNoCalibration);
  }
}

// The amplifier status for the remote client, every pass while one is online.
void RemoteStatusStep(Works* w) {
  if (w->wsockOnline.load() == 0) return;
  char status[kStatusBufferSize];
  CreaBufferDiStato(w, status);
  sendWebSockStatusFrame(w, status, kStatusTextLength);
}

}  // namespace

bool HandleFrequencyChange(Works* w) {
  if (AmpTransmits(w)) return false;
  if (w->freqHz.load() == w->freqHzPrev.load() && w->BandIdxAuto.load() != -1) return false;
  if (w->ModeWorkIdx.load() != 0) IncPNTIn_CMDLinear(kCmdSetFrequency, w);
  SetFilterFromfreq(w);
  SearchCambioSoglie_TS(w);
  GestioneAntennaAutomatica(w);
  w->freqHzPrev = w->freqHz.load();
  w->FineTuneNext = 0;
  DisattivoScreenSave(w);
  return true;
}

void SupervisorPass(Works* w, SupervisorCycle* c) {
  LinkFaultStep(w);
  TransmitLayoutStep(w);
  ScreenSaverStep(w, c);
  LanProbeStep(w);
  const TransceiverParams& params = CopyParams(w, c);
  FrequencySourceStep(w, params);
  PttOutStep(w, c, params);
  HandleFrequencyChange(w);
  CalibrationWarningStep(w);
  ExtIoStep(w, c, params);
  if (w->ScreenSaverOn.load() == 0 && w->ViewType.load() <= 3 && w->ScreenFlags.load() == 0)
    UpdateMeters(w, c->passes);
  if (w->ScreenSaverOn.load() == 0) {
    // The probe thread runs the temperature probe; the pass shows the values it last stored.
    if (TemperaturesDue()) AskProbe(kAskTemperatures);
    ReadDataOra(w);
  }
  c->drawing.params = &params;
  DrawWorkScreen(w, &c->drawing);
  RemoteStatusStep(w);
  ++c->passes;
}

void SupervisorCountdowns(Works* w, long elapsedMs) {
  int32_t holdoff = w->ErrorHoldoff.load();
  if (holdoff > 0) w->ErrorHoldoff = holdoff - elapsedMs > 0 ? static_cast<int32_t>(holdoff - elapsedMs) : 0;
  for (PeakHoldState& p : w->peakHold) {
    if (p.holdCounter.load() <= 0) continue;
    p.holdCounter -= static_cast<int32_t>(elapsedMs);
    if (p.decayCycles.load() >= PeakDecrementTime.load()) {
      float held = p.heldValue.load() - static_cast<float>(PeakDecrement.load());
      p.heldValue = held > 0 ? held : 0;
      p.decayCycles = 0;
    } else {
      ++p.decayCycles;
    }
  }
  if (w->EnableLOGTemp.load() == 1 && w->tempLogStarted.load() != 0) {
    w->tempLogTimer = w->tempLogTimer.load() + static_cast<double>(elapsedMs);
    if (w->tempLogTimer.load() >= 5000) {
      AskProbe(kAskTempLogLine);  // the probe thread appends the line
      w->tempLogTimer = 0;
    }
  }
}

void* timer(void* arg) {
  auto* w = static_cast<Works*>(arg);
  SupervisorCycle cycle;
  w->meterAngle[1] = 0;
  w->meterAngle[3] = 0;
  LogInfo("Timer thread started");
  StartProbeThread(w);
  // The countdowns run in board time. Each cycle counts from the time the previous one noted, so
  // that no fraction of a millisecond is lost from one cycle to the next.
  int64_t noted = BoardNowMs();
  while (w->running.load() != 0) {
    int64_t start = BoardNowUs();
    SupervisorPass(w, &cycle);
    int32_t took = static_cast<int32_t>(BoardNowUs() - start);
    if (took > w->supervisorPassMaxUs.load()) w->supervisorPassMaxUs = took;
    ++w->supervisorPasses;
    BoardSleepUs(TimerPeriodUs.load());
    int64_t now = BoardNowMs();
    SupervisorCountdowns(w, static_cast<long>(now - noted));
    noted = now;
  }
  StopProbeThread();
  LogInfo("Timer operations end\n");
  return nullptr;
}
