// The control port's side of the works record: the amplifier's state as the port shows it, and its changes through the panel's own operations.
#include "remote/ampctl_state.h"

#include <cstdio>
#include <cstring>

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/error_recovery.h"
#include "amplifier/linear_codes.h"
#include "record/version.h"
#include "record/works.h"
#include "panel/panel_ops.h"
#include "platform/board_clock.h"
#include "platform/log.h"

namespace {

// The power-off sequence has reached its last step: the power micro-controller is cutting the
// supply.
constexpr uint8_t kShuttingDown = 3;

void View(void* context, AmpctlView* out) { AmpctlViewOf(static_cast<Works*>(context), out); }
int Change(void* context, AmpctlChange change) { return AmpctlChangeOn(static_cast<Works*>(context), change); }

// The two display lines of an error as one text, without the padding.
void AppendError(char* text, size_t size, const ErrorDescriptor& d) {
  char one[64];
  snprintf(one, sizeof one, "%.29s %.29s", d.line1, d.line2);
  for (size_t n = strlen(one); n > 0 && (one[n - 1] == ' ' || one[n - 1] == '\0'); --n) one[n - 1] = '\0';
  size_t used = strlen(text);
  if (used + 2 + strlen(one) + 1 > size) return;
  snprintf(text + used, size - used, "%s%s", used > 0 ? ", " : "", one);
}

bool Transmitting(Works* w) { return (w->ampState1.load() & 0x01) != 0; }

// Board time of the last change made; changes come from the port's one thread only.
int64_t g_lastChangeMs = -kAmpctlChangeGapMs;
int64_t g_refusedSinceLog = 0;

// Whether a change may be made now; a refusal is logged once per run of refusals.
bool ChangeAllowed() {
  int64_t now = BoardNowMs();
  if (now - g_lastChangeMs < kAmpctlChangeGapMs) {
    if (g_refusedSinceLog++ == 0) LogInfo("Control port: changes asked faster than one per %lld ms refused",
                                          static_cast<long long>(kAmpctlChangeGapMs));
    return false;
  }
  g_lastChangeMs = now;
  g_refusedSinceLog = 0;
  return true;
}

// The port's last switch between standby and operate: the state asked for, the state the port
// took the amplifier to be in before it, and when (board time). Port thread only.
struct PowerSwitch {
  bool standby;
  bool standbyBefore;
  int64_t atMs;
};
PowerSwitch g_switch{false, false, -kAmpctlChangeGapMs};

// Standby or operate as the panel's attenuator/standby key switches them.
int SwitchPower(Works* w, bool standby) {
  bool reportedStandby = w->ampBypass.load() == 1;
  // The amplifier reports a switch only once the link has sent it, after the commands queued
  // before it: for the change gap after the port's switch, the state it asked for is the
  // state the amplifier is taken to be in.
  bool pending = BoardNowMs() - g_switch.atMs < kAmpctlChangeGapMs;
  bool standbyNow = pending ? g_switch.standby : reportedStandby;
  if (standby == standbyNow) return kAmpctlOk;
  // The key skips standby while the transceiver transmits: the port refuses it then.
  if (standby && Transmitting(w)) {
    LogInfo("Control port: standby refused while transmitting");
    return kAmpctlRejected;
  }
  // Asking for the state before a pending switch takes that switch back, at once: it is not
  // a further change. Once taken back, the state before is the state asked for, so that a
  // third switch waits for the gap like any change.
  bool takeBack = pending && standby == g_switch.standbyBefore;
  if (!takeBack && !ChangeAllowed()) return kAmpctlRejected;
  // Operate goes back to the attenuator step last used, as the key's cycle leaves standby.
  w->AttenuatorSel = standby ? 4 : w->attenuator.load();
  SetAtt(w);
  // While transmitting in standby the key's rule raises "CMD not available" and switches
  // nothing.
  if (!standby && Transmitting(w) && w->ampBypass.load() == 1) return kAmpctlRejected;
  // The key queues standby or operate only when the amplifier reports the other state. A switch
  // taken back before the amplifier has carried it out needs its own command, queued after it.
  if (reportedStandby == standby) IncPNTIn_CMDLinear(standby ? kCmdAmpBypass : kCmdAmpOperate, w);
  if (takeBack) {
    g_switch.standby = standby;
  } else {
    g_switch = PowerSwitch{standby, standbyNow, BoardNowMs()};
  }
  return kAmpctlOk;
}

}  // namespace

AmpctlPeer AmpctlPeerOf(Works* works) { return AmpctlPeer{View, Change, works}; }

void AmpctlViewOf(Works* w, AmpctlView* out) {
  *out = AmpctlView{};
  out->freqHz = w->freqHz.load();
  out->swr = w->swr.load();
  out->pwrInput = w->pwrInput.load();
  out->pwrFwd = w->pwrFwd.load();
  out->pwrRefl = w->pwrRefl.load();
  out->pwrPeak = w->peakPower.load();
  if (w->ShutdownState.load() >= kShuttingDown) {
    out->powerStat = kAmpctlPowerOff;
  } else {
    out->powerStat = w->ampBypass.load() == 1 ? kAmpctlPowerStandby : kAmpctlPowerOperate;
  }
  // The list is copied under its lock, the texts are made after it is released.
  int32_t codes[kErrorCodes];
  int count = CopyErrorList(w, codes);
  for (int i = 0; i < count; ++i) {
    ErrorDescriptor d = CopyErrorDescriptor(w, codes[i]);
    // Errors that latch the protection or are the strongest alarms are faults; the others
    // (link, remote and tuning warnings) are warnings.
    if ((d.level & 0x03) != 0) {
      AppendError(out->fault, sizeof out->fault, d);
    } else {
      AppendError(out->warning, sizeof out->warning, d);
    }
  }
  if (out->fault[0] == '\0') strcpy(out->fault, "No Fault");
  if (out->warning[0] == '\0') strcpy(out->warning, "None");
  char micro[sizeof w->microVersion + 1] = {};
  memcpy(micro, w->microVersion, sizeof w->microVersion);
  snprintf(out->info, sizeof out->info, "Vexmor %d W amplifier, software %s, micro-controller %s",
           w->ee2Byte1.load() == 0x31 ? 120 : 60, kSwVersion, micro[0] != '\0' ? micro : "unknown");
}

int AmpctlChangeOn(Works* w, AmpctlChange change) {
  // Once the power-off sequence has begun the panel's keys are ignored; so are the port's.
  if (w->ShutdownState.load() != 0) return kAmpctlRejected;
  switch (change) {
    case AmpctlChange::Standby: return SwitchPower(w, true);
    case AmpctlChange::Operate: return SwitchPower(w, false);
    case AmpctlChange::ErrorReset:
      if (!ChangeAllowed()) return kAmpctlRejected;
      GPIO_Errori(w);
      return kAmpctlOk;
  }
  return kAmpctlInvalid;
}
