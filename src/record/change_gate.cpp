// A few changes at once, then one per gap, for a remote peer: the gate's credit and its run of refusals.
#include "record/change_gate.h"

#include "platform/log.h"

bool ChangeAllowed(ChangeGate* gate, int64_t nowMs, const char* peer) {
  const int64_t full = kRemoteChangeBurst * kRemoteChangeGapMs;
  int64_t credit = gate->creditMs + (nowMs - gate->lastMs);
  gate->creditMs = credit > full || credit < 0 ? full : credit;
  gate->lastMs = nowMs;
  if (gate->creditMs < kRemoteChangeGapMs) {
    if (gate->refused++ == 0)
      LogInfo("%s: changes asked faster than one per %lld ms refused", peer, static_cast<long long>(kRemoteChangeGapMs));
    return false;
  }
  gate->creditMs -= kRemoteChangeGapMs;
  gate->refused = 0;
  return true;
}
