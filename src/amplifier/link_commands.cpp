// The link's command bookkeeping: the last command sent, the retry rule and the start-up command list.
#include "amplifier/link_commands.h"

#include <cstdint>
#include <cstdio>

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "amplifier/thresholds.h"
#include "record/globals.h"
#include "record/works.h"
#include "platform/log.h"

// GestRetrayCMD puts the code back into the link state to send the command again; it uses the two
// letters for its log and error texts.
void LastCmdSent(Works* w, char letter1, char letter2, int code) {
  w->lastCmdCh0 = static_cast<uint8_t>(letter1);
  w->lastCmdCh1 = static_cast<uint8_t>(letter2);
  w->lastCmdCode = code;
}

void GestRetrayCMD(Works* w) {
  ++w->retryTotal;
  char a = static_cast<char>(w->lastCmdCh0.load());
  char b = static_cast<char>(w->lastCmdCh1.load());
  // Counting from 0, the first three failures find 0, 1 and 2 and resend; the fourth finds 3 and
  // gives up.
  if (w->retryCount > 2) {
    char detail[30];
    snprintf(detail, sizeof detail, "Err %c%c", a, b);
    // The detail is renewed even while the hold-off keeps kErrComm from being added again, so it
    // names the latest dropped command.
    SetErrorDetail(w, kErrComm, detail);
    if (w->ErrorHoldoff == 0) {
      AddErrore(w, kErrComm);
      w->ErrorHoldoff = 2000;
    }
    LogProgress("---------------------------------------STOP RETRAY!! %c%c (%d, %d) Restart da ST (Timer: %i)\n", a, b,
                w->retryTotal.load(), w->retryCount.load(), w->ErrorHoldoff.load());
    ++w->retryStops;
    linearProcessStatus = kCmdStatus;
    w->retryCount = 0;
    return;
  }
  ++w->retryCount;
  // The link loop takes any state but receive and decode as a command to send, so storing the code
  // is the whole resend.
  linearProcessStatus = w->lastCmdCode.load();
  LogProgress("--------------------------------------- ERROR LINEAR: RETRAY %c%c (%d , %d)\n", a, b,
              w->retryTotal.load(), w->retryCount.load());
}

void InitMicroCmd(Works* w) {
  LogProgress("Init CRT ... \n");
  w->microReady = 0;
  for (int code :
       {kCmdReadVersion, kCmdReadEeprom0, kCmdReadEeprom1, kCmdReadEeprom2, kCmdReadEeprom3, kCmdProtectionOff})
    IncPNTIn_CMDLinear(code, w);
  w->tsBandSent = -1;
  SearchCambioSoglie_TS(w);
  // Set before kCmdFanSpeed is queued: the link thread builds a command's text only when it sends
  // it.
  w->fanPercent = 100;
  for (int code : {kCmdFanSpeed, kCmdAntennaInput, kCmdSelectAntenna, kCmdCounterSetup, kCmdSendTuneValue,
                   kCmdPowerSupervision, kCmdGenericMode, kCmdReadGeneralSettings, kCmdClearProtections,
                   kCmdReadMicroReset})
    IncPNTIn_CMDLinear(code, w);
  // The same order holds here: the frequency must be in place before its command can be taken from
  // the queue.
  w->freqHz = 1800000;
  IncPNTIn_CMDLinear(kCmdSetFrequency, w);
  IncPNTIn_CMDLinear(kCmdCounterMultiplier, w);
}
