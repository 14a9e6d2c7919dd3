// The link's choice after a status reply: what goes out next, how an automatic tuning moves on, and the pause.
#pragma once

#include <cstdint>

// What follows a status reply. A pure decision: the caller stores tuneState when it changed,
// runs the tuning step, takes the queued code and pauses.
struct StatusSteering {
  bool queuedFirst;   // the oldest queued code goes out next, when one is queued
  int next;           // the link's next state otherwise: a command code
  uint8_t tuneState;  // tuneState after the reply
  bool tuneStep;      // one step of the automatic tuning runs on this reply
  int pauseMs;        // pause on top of the one after every status reply
};

// Pause after every status reply, ms.
constexpr int kStatusReplyPauseMs = 10;

// tuneState 0 (no tuning): the queued code, else the frequency poll. 1 (a tuning runs): a step,
// then its tune value goes out; an SWR of 10 or lower makes it 3, so that the next reply only
// polls. 2 (an alarm was read): the clear command, then back to 1. 3: one more status poll, back
// to 1, with an extra pause. Any other value: the status poll, tuneState unchanged.
StatusSteering SteerAfterStatus(uint8_t tuneState, float swr);
