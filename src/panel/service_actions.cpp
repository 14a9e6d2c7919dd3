// The service actions the settings menu starts, and the safe save with its notice.
#include "panel/service_actions.h"

#include <atomic>
#include <thread>

#include "amplifier/command_queue.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "amplifier/link_commands.h"
#include "record/defaults.h"
#include "record/globals.h"
#include "record/setup.h"
#include "threads/threads.h"
#include "record/update_markers.h"
#include "record/works.h"
#include "panel/keyboard.h"
#include "transceiver/remote_probes.h"
#include "tuner/bank_table.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "platform/thread_name.h"
#include "system/system_probes.h"

void StartThreadCommRemote(Works* w) {
  StartSwitchedOffRemoteThreads(w, false);
  StartThreadCW(w);
  SaveSettings(w);
}

void ExitThreadRemote(Works* w) {
  SetupText* s = w->setup;
  // The switches hold the characters '0' and '1', as the tests in SwitchRemoteOperation show, so a
  // numeric 0 would not mean off here.
  s->EnableWrite = '0';
  s->EnableRead = '0';
  s->EnableCAT = '0';
  s->EnableFFT = '0';
  // Nothing joins the remote threads. The half second gives them time to notice their switches
  // before their warnings are deleted; one still running could raise its warning again afterwards.
  BoardSleepMs(500);
  // The warnings of the remote threads end with remote operation.
  DeleteEndedErrors(w, {kErrAudioRead, kErrAudioWrite, kErrRemoteUsb, kErrRemoteCat, kErrAudioMissing});
  SaveSettings(w);
  LogProgress(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n");
}

// Two separate bits count: bit 0 of ampState1 or bit 3 of ampState3. With ampState1 at 0x02 and
// ampState3 at 0x08 the answer is still true.
bool TransmitLocked(Works* w) { return (w->ampState1.load() & 0x01) != 0 || (w->ampState3.load() & 0x08) != 0; }

// SaveFailed holds a single outcome, the latest one, so a successful save of one file also clears
// the notice left by another.
void NoteSave(Works* w, bool saved, uint8_t which) {
  if (saved) {
    w->SaveFailed = kSaveFailNone;
    return;
  }
  w->SaveFailed = which;
  LogError("%s", SaveFailureText(which));
}

bool SaveSettings(Works* w) {
  bool saved = writeSetup(w);
  NoteSave(w, saved, kSaveFailSettings);
  return saved;
}

const char* SaveFailureText(uint8_t which) {
  switch (which) {
    case kSaveFailSettings: return "NOT SAVED: settings file error!";
    case kSaveFailFilters: return "NOT SAVED: filter file error!";
    case kSaveFailPlotter: return "NOT SAVED: spectrum file error!";
    case kSaveFailLan: return "NOT SAVED: LAN settings error!";
    case kSaveFailBank: return "NOT SAVED: bank file error!";
    default: return "";
  }
}

// LocalRemote is both the request and the result: the caller sets it to 1 before the call, and it
// stays 1 only when the checks pass.
void SwitchRemoteOperation(Works* w) {
  if (w->LocalRemote.load() == 0) {
    ExitThreadRemote(w);
    // TinyChooseNext sends this value as its priority command, ahead of the mailbox and the poll
    // cycle. Since 0xA5 & 7 is 5, the reply lands in TinyStatus; 0x95 below gives the same slot.
    tempflag_processextREMLOCOFF = 0xA5;
    return;
  }
  int r = Find_Remote_Settings(w);
  int a = Get_AudioNEB(w);
  char extIo = w->setup->ExtIoEnable.load();
  LogProgress("j=%d i=%d enaser=%c\n", a, r, extIo);
  if (r == 0 && extIo == '1' && a != 0) {
    w->LocalRemote = 1;
    w->RemoteError = 0;
    LogProgress("Remote GO!\n");
    // A switch already at '1' is taken to mean that the socket thread exists, so a second one is
    // not started.
    if (w->setup->WebSocket.load() == '0') {
      w->setup->WebSocket = '1';
      StartThreadSoket(w);
    }
    StartThreadCommRemote(w);
    tempflag_processextREMLOCOFF = 0x95;
    return;
  }
  w->RemoteError = 1;
  // The link, audio and EXT IO checks are reported independently, so one attempt can raise several
  // errors. With r = 2, a = 0 and extIo = '0' it adds kErrRemoteCat, kErrAudioMissing and
  // kErrNebMode.
  if (r == 1) AddErrore(w, kErrRemoteUsb);
  if (r == 2) AddErrore(w, kErrRemoteCat);
  if (r == 3) AddErrore(w, kErrAudioRead);
  if (a == 0) AddErrore(w, kErrAudioMissing);
  if (extIo != '1') AddErrore(w, kErrNebMode);
  LogProgress("Remote ERROR!\n");
  w->LocalRemote = 0;
}

void StartUiUpdate(Works* w) {
  if (TransmitLocked(w)) {
    w->NoticeFlags.fetch_or(kNoticeLocked);
    return;
  }
  if ((w->ServiceFlags.load() & kServiceUiUpdateArmed) == 0) {
    // Clearing the bit with one atomic AND leaves notices that another thread sets meanwhile
    // intact.
    w->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeMenuLock));
    return;
  }
  w->UpdateResult = 0;
  w->NoticeFlags.fetch_or(kNoticeMenuLock);
  DeleteLastGoodLink();
  BoardSleepMs(2000);
  // UpdateResult is already 0 here, which also means success. Without this flag, a pass that runs
  // no update, because UiUpdateState is not 1, would reboot the board.
  bool ran = false;
  if ((w->ServiceFlags.load() & kServiceRemoteArmed) == 0) {
    if (w->UiUpdateState.load() == 1) {
      LogProgress("!!!!!!!!!!!!!!!!!!!Start AGG UI...\n");
      // The result is kept as one unsigned byte, so -1 is stored and logged as 255. It is still
      // nonzero, so the reboot is skipped.
      w->UpdateResult = static_cast<uint8_t>(ReadSystemGetpack(w));
      LogProgress("!!!!!!!!!!!!!!!!!!!AGG SW end: exit %i\n", w->UpdateResult.load());
      ran = true;
    }
  } else {
    LogProgress("!!!!!!!!!!!!!!!!!!!Start SERVICE AGG UI...\n");
    w->UpdateResult = static_cast<uint8_t>(ReadSystemGetpack2(w));
    LogProgress("!!!!!!!!!!!!!!!!!!!AGG SW SERVICE end: exit %i\n", w->UpdateResult.load());
    ran = true;
  }
  if (ran && w->UpdateResult.load() == 0) {
    LogProgress("!!!!!!!!!!!!!!!!!!!AGG SW Wait 5s to exit... %i\n", w->UpdateResult.load());
    // The restart command is queued before the wait, which leaves five seconds for it to go out
    // before the board reboots.
    IncPNTIn_CMDLinear(kCmdMicroRestart, w);
    BoardSleepMs(5000);
    RunBoardCommand(BoardCommand::Reboot);
  }
}

void StartFirmwareUpdate(Works* w) {
  if (TransmitLocked(w)) {
    w->NoticeFlags.fetch_or(kNoticeLocked);
    return;
  }
  if ((w->ServiceFlags.load() & kServiceFirmwareArmed) != 0) {
    IncPNTIn_CMDLinear(kCmdMicroRestart, w);
    w->ServiceFlags.fetch_or(kServiceFirmwareStarted);
    w->screen = Screen::Work;
    LogProgress("Start AGGFW\n");
  } else {
    w->ServiceFlags.fetch_and(static_cast<uint8_t>(~kServiceFirmwareStarted));
  }
}

namespace {

std::atomic<bool> g_remoteServiceRunning{false};

}  // namespace

void StartRemoteService(Works* w) {
  if ((w->ServiceFlags.load() & kServiceRemoteArmed) == 0) return;
  LogProgress("Start REMOTE SRV\n");
  if (g_remoteServiceRunning.exchange(true)) {
    LogProgress("remote service shell already running\n");
    return;
  }
  std::thread([] {
    NameThisThread("remote-service");
    RemoteConnection();
    g_remoteServiceRunning = false;
  }).detach();
}

bool RemoteServiceRunning() { return g_remoteServiceRunning.load(); }

void InitVar_Default(Works* w) {
  for (int bank = 0; bank < kBankCount; ++bank)
    for (int kind = 0; kind <= 3; ++kind) DeleteFileConf(w, bank, kind);
  InitGlobalVar(w);
  initSetup(w);
  // The default settings file, then read back as at start; a failed write leaves the old file,
  // which is then what the settings are, and the screen says so.
  bool saved = writeSetup(w);
  readSetup(w);
  saved = GenerateNewPassPhrase(w) && saved;
  NoteSave(w, saved, kSaveFailSettings);
  VerifyTemperature(w);
  for (int code : {kErrBoardTempAlarm, kErrBoardTempLimit, kErrHeatsinkTempAlarm, kErrHeatsinkTempLimit,
                   kErrBoardTempWarning, kErrHeatsinkTempWarning})
    DeleteErrore(w, code);
  InitMicroCmd(w);
  LoadAllBankTable(w, w->NumBanco.load());
  w->BandIdxAuto = -1;
  w->FactoryDefaultChoice = 0;
}

void AdvancedDefault(Works* w) {
  InitCompleteVar(w);
  InitVar_Default(w);
  LogProgress("Init Clompete file setup + Var!\n");
  IncPNTIn_CMDLinear(kCmdMicroRestart, w);
  // The keys are blocked and the parameters line shows it, but the power stays on: the
  // power-off state would have the scanner switch the unit off while it reboots.
  w->ShutdownState = kShutdownRebooting;
  BoardSleepMs(5000);
  int rc = RunBoardCommand(BoardCommand::Reboot);
  if (rc != 0) {
    // No reboot is coming: the panel is given back, running on the default settings.
    LogError("reboot command failed: status %d", rc);
    w->ShutdownState = kShutdownNone;
  }
}
