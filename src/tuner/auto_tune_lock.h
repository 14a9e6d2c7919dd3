// What the search of automatic tuning and its control share: the lock, the end mark and the operations that run under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct Works;

// Serialises everything that reads or changes the search: the link thread's steps, the keys,
// the supervisor's rules. Recursive because the operations call one another.
extern std::recursive_mutex g_tuneMutex;
// Set while a tuning is being ended, so that the link thread's steps stand aside instead of
// waiting out the end's pause.
extern std::atomic<bool> g_tuneEnding;

using TuneGuard = std::lock_guard<std::recursive_mutex>;

// Bits of tuneRequest.
constexpr uint8_t kReqByTransceiver = 0x02;
constexpr uint8_t kReqEnded = 0x04;
constexpr uint8_t kReqRefused = 0x08;
constexpr uint8_t kReqByKeys = 0x10;
constexpr uint8_t kReqAskCarrier = 0x20;
constexpr uint8_t kReqCarrierAsked = 0x40;

// The operations below expect g_tuneMutex held by the caller.

// Starts a tuning (StartAutotune).
bool StartAutotuneLocked(Works* works);
// Ends a tuning (EscAutoTune).
void EscAutoTuneLocked(Works* works, int store);
// Ends the running tuning when the EXT IO transceiver no longer transmits. True when it did.
bool VerifyStopLocked(Works* works);
// Applies the best reading (TuneEnd).
void TuneEndLocked(Works* works);
