// The recovery from errors: the error key, the protection reset the amplifier is sent, the restart of failed remote operation.
#include "amplifier/error_recovery.h"

#include "amplifier/command_queue.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "record/setup_text.h"
#include "threads/threads.h"
#include "record/works.h"
#include "platform/log.h"

// Queued codes are taken oldest first, so the alarm is cleared before protection is lifted, and
// the operating state and attenuator come last. Call it without the list's lock: an append may
// wait for the link thread, which itself takes that lock in AddErrore.
void ResetBiasCmd(Works* w) {
  if (w->ampState2.load() != 0 || (w->ampState1.load() & 2) != 0) {
    IncPNTIn_CMDLinear(kCmdClearProtections, w);
    LogProgress(">>> ERRORI: RESET Protezione AMPL!\n");
  }
  if ((w->ampState2.load() & 0x80) != 0) InitMicroCmd(w);
  IncPNTIn_CMDLinear(kCmdProtectionOff, w);
  IncPNTIn_CMDLinear(w->ampBypass.load() != 0 ? kCmdAmpBypass : kCmdAmpOperate, w);
  IncPNTIn_CMDLinear(kCmdAttenuator, w);
}

void ClearDisplayError(Works* w) {
  {
    auto hold = HoldErrorList();
    w->protFlags |= 2;
  }
  DeleteErrore(w, kErrTuneTimeout);
  DeleteErrore(w, kErrTuneSwrWarning);
  DeleteErrore(w, kErrTuneNebAborts);
  LogProgress(" -->reset protezione %c\n", w->ampState1.load());
}

void VerificaEsistonoErrori(Works* w) {
  int first = ExistAnError(w);
  if (first < 0) return;
  LogProgress("FOUND ERR: %d \n", first);
  // The codes are deleted once the reset is queued, not once the amplifier has confirmed it.
  // kErrExtIoOpen survives, so later calls still find it.
  ResetBiasCmd(w);
  VerifyWarningTemporaneiDopoResetBias(w);
}

namespace {

// The USB sample reader, a thread of remote operation, ends on a device failure with error 5 and
// its switch left on: once a recovery has cleared the error, a new reader searches the bus again
// (the transceiver may have been plugged back in).
void RestartUsbReader(Works* w) {
  if (w->LocalRemote.load() == 1 && ExistError(w, kErrRemoteUsb) == 0) StartNebReadFFT(w);
}

// The first listed code but the no-calibration warning, -1 when there is none.
int FirstErrorForTheKey(Works* w) {
  int32_t codes[kErrorCodes];
  int n = CopyErrorList(w, codes);
  for (int i = 0; i < n; ++i)
    if (codes[i] != kErrNoCalibration) return codes[i];
  return -1;
}

}  // namespace

void GestErroreRemote(Works* w) {
  SetupText* s = w->setup;
  LogProgress(">>> RESTART REMOTE: %i %i audio %x %x\n", w->LocalRemote.load(), w->RemoteError.load(),
              s->EnableWrite.load(), s->EnableRead.load());
  if (!(w->LocalRemote.load() == 1 && w->RemoteError.load() == 1)) {
    VerificaEsistonoErrori(w);
    RestartUsbReader(w);
    return;
  }
  LogProgress(">>> RESTART REMOTE!\n");
  w->RemoteError = 0;
  StartSwitchedOffRemoteThreads(w, true);
}

void GestErrore(Works* w) {
  LogProgress(">>> ERRORI: GestErrore\n");
  if (ExistError(w, kErrMicroReset)) {
    InitMicroCmd(w);
    DeleteErrore(w, kErrMicroReset);
    LogProgress("DELETE Err RESET MICRO\n");
  }
  // Protection takes precedence: with protFlags 5 only this branch runs and bit 2 is left for
  // GestErroreSerial, which raises bit 1 (7) and then lowers bit 2 (3); ClearProtectionAfterReset
  // lowers the rest.
  if ((w->protFlags.load() & 1) != 0) {
    LogProgress(">>> ERRORI: ResetBiasCmd\n");
    ResetBiasCmd(w);
    w->cmdQueueActive = 1;
    w->sendAllForError = 1;
  } else if ((w->protFlags.load() & 4) != 0) {
    ClearResetKeyWarnings(w);
  } else if (ExistAnError(w) >= 0) {
    LogProgress(">>> ERRORI2: VerificaEsistonoErrori\n");
    VerificaEsistonoErrori(w);
  }
  GestErroreRemote(w);
  w->BandIdxAuto = -1;
  LogProgress(">>> END GEST ERRORE!! %i\n", -1);
}

int GPIO_Errori(Works* w) {
  if (w->protFlags.load() != 0) {
    LogProgress("----------> 1- ERRORI!!\n");
    GestErrore(w);
    return 1;
  }
  // The no-calibration warning is no matter for the key: it follows the operating frequency.
  int first = FirstErrorForTheKey(w);
  if (first < 0) return 0;
  if (first == kErrBoardTempLimit || first == kErrHeatsinkTempLimit || first == kErrBoardTempWarning ||
      first == kErrHeatsinkTempWarning) {
    // A temperature condition only clears by cooling: the key restarts remote operation when it
    // failed, and deletes nothing.
    if (w->LocalRemote.load() == 1 && w->RemoteError.load() == 1) GestErroreRemote(w);
    LogProgress("----------> 2- ERRORI!!\n");
    return 0;
  }
  GestErroreRemote(w);
  LogProgress("----------> 3- ERRORI!!\n");
  VerificaEsistonoErrori(w);
  return 1;
}

void GestErroreSerial(Works* w) {
  ClearDisplayError(w);
  if ((w->protFlags.load() & 1) != 0) VerifyWarningTemporaneiDopoResetBias(w);
  if ((w->protFlags.load() & 4) != 0) {
    ClearResetKeyWarnings(w);
  }
  if (ExistAnError(w) >= 0) VerificaEsistonoErrori(w);
  RestartUsbReader(w);
  w->BandIdxAuto = -1;
}
