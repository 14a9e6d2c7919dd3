// The per-address wait after wrong passphrases: a small table of addresses, each with its doubling wait.
#include "remote/login_backoff.h"

namespace {

LoginBackoff::Entry* Find(LoginBackoff* b, uint32_t address) {
  for (LoginBackoff::Entry& e : b->entries) {
    if (e.address == address && e.delayMs > 0) return &e;
  }
  return nullptr;
}

// The entry for a new address: a free one, else the one whose wait ended (or ends) first. An
// address whose wait has long ended loses nothing by being forgotten; while every entry is still
// waiting, the oldest is the least harm.
LoginBackoff::Entry* Take(LoginBackoff* b) {
  LoginBackoff::Entry* best = &b->entries[0];
  for (LoginBackoff::Entry& e : b->entries) {
    if (e.delayMs == 0) return &e;
    if (e.untilMs < best->untilMs) best = &e;
  }
  return best;
}

}  // namespace

int64_t LoginWaitMs(LoginBackoff* b, uint32_t address, int64_t nowMs) {
  std::lock_guard<std::mutex> hold(b->lock);
  const LoginBackoff::Entry* e = Find(b, address);
  return e != nullptr && e->untilMs > nowMs ? e->untilMs - nowMs : 0;
}

bool LoginQueue(LoginBackoff* b, uint32_t address) {
  std::lock_guard<std::mutex> hold(b->lock);
  LoginBackoff::Entry* e = Find(b, address);
  if (e == nullptr) return true;
  if (e->queued) return false;
  e->queued = true;
  return true;
}

void LoginUnqueue(LoginBackoff* b, uint32_t address) {
  std::lock_guard<std::mutex> hold(b->lock);
  LoginBackoff::Entry* e = Find(b, address);
  if (e != nullptr) e->queued = false;
}

int64_t LoginFailed(LoginBackoff* b, uint32_t address, int64_t nowMs) {
  std::lock_guard<std::mutex> hold(b->lock);
  LoginBackoff::Entry* e = Find(b, address);
  if (e != nullptr && nowMs - e->untilMs > kBackoffForgetMs) e->delayMs = 0;
  if (e == nullptr) {
    e = Take(b);
    *e = LoginBackoff::Entry{address, 0, 0, false};
  }
  int64_t delay = e->delayMs == 0 ? kFirstAuthDelayMs : e->delayMs * 2;
  e->delayMs = delay > kAuthDelayMaxMs ? kAuthDelayMaxMs : delay;
  e->untilMs = nowMs + e->delayMs;
  return e->delayMs;
}

void LoginSucceeded(LoginBackoff* b, uint32_t address) {
  std::lock_guard<std::mutex> hold(b->lock);
  LoginBackoff::Entry* e = Find(b, address);
  if (e != nullptr) *e = LoginBackoff::Entry{};
}
