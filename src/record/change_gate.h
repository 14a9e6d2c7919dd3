// The pace of a remote peer's changes that rewrite the settings files: a few at once, then one per
// gap; those asked sooner are refused, and a run of refusals is logged once.
#pragma once

#include <cstdint>

// A remote peer's changes: up to kRemoteChangeBurst at once (an operator's quick clicks), then one
// per kRemoteChangeGapMs, as the control port allows.
constexpr int64_t kRemoteChangeGapMs = 500;
constexpr int64_t kRemoteChangeBurst = 5;

struct ChangeGate {
  int64_t creditMs = kRemoteChangeBurst * kRemoteChangeGapMs;  // the changes allowed now, in gaps
  int64_t lastMs = INT64_MIN / 2;  // board time the credit was counted
  int64_t refused = 0;             // refusals since the last change let through
};

// Whether a change may be made now; the first refusal of a run is logged with the peer's name.
bool ChangeAllowed(ChangeGate* gate, int64_t nowMs, const char* peer);
