// The link's choice after a status reply: what goes out next, how an automatic tuning moves on, and the pause.
#include "amplifier/status_steering.h"

#include "amplifier/linear_codes.h"

StatusSteering SteerAfterStatus(uint8_t tuneState, float swr) {
  switch (tuneState) {
    case 0: return {true, kCmdFreqPoll, 0, false, 0};
    case 1: return {false, kCmdSendTuneValue, static_cast<uint8_t>(swr <= 10 ? 3 : 1), true, 0};
    case 2: return {false, kCmdClearProtections, 1, false, 0};
    case 3: return {false, kCmdStatus, 1, false, kStatusReplyPauseMs};
    default: return {false, kCmdStatus, tuneState, false, 0};
  }
}
