// The wait after wrong passphrases, kept per source address: a guessing address waits longer with
// each guess, every other address logs in at once.
#pragma once

#include <cstdint>
#include <mutex>

// The first wait after a wrong passphrase; it doubles with each further one from the same address
// up to kAuthDelayMaxMs, and a correct passphrase from that address ends it.
constexpr int64_t kFirstAuthDelayMs = 1000;
constexpr int64_t kAuthDelayMaxMs = 32000;
// An address quiet this long after its wait ended starts again from the first wait.
constexpr int64_t kBackoffForgetMs = 10 * 60 * 1000;
// Addresses remembered at once; a new one takes the place of the one whose wait ended longest ago.
constexpr int kBackoffAddresses = 64;

struct LoginBackoff {
  struct Entry {
    uint32_t address = 0;  // IPv4, network order; 0 for a free entry
    int64_t delayMs = 0;   // the wait the last failure set
    int64_t untilMs = 0;   // board time the wait ends
    bool queued = false;   // a connection from the address is waiting for the wait's end
  };
  std::mutex lock;
  Entry entries[kBackoffAddresses];
};

// The time in ms an address must still wait before its passphrase is looked at; 0: at once.
int64_t LoginWaitMs(LoginBackoff* backoff, uint32_t address, int64_t nowMs);
// Takes the address's one place for a connection that waits for the end of its wait: false when
// another connection from it holds the place already (the caller refuses this one at once).
bool LoginQueue(LoginBackoff* backoff, uint32_t address);
void LoginUnqueue(LoginBackoff* backoff, uint32_t address);
// A wrong passphrase from the address: returns the wait it must now keep.
int64_t LoginFailed(LoginBackoff* backoff, uint32_t address, int64_t nowMs);
// A correct passphrase: the address waits no more.
void LoginSucceeded(LoginBackoff* backoff, uint32_t address);
