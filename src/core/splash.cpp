// The start-up splash countdown thread and the fixed start-up waits.
#include "core/splash.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/globals.h"
#include "core/tiny_mailbox.h"
#include "core/works.h"
#include "platform/log.h"

namespace {
std::atomic<double> g_waitScale{1.0};
}

void SetStartupWaitScale(double scale) { g_waitScale = scale > 0 ? scale : 1.0; }

double StartupWaitScale() { return g_waitScale; }

void StartupSleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000.0 * g_waitScale)));
}

void* LoadThread(void* arg) {
  auto* works = static_cast<Works*>(arg);
  int count = waitNEB;
  char text[32];
  while (startInitThread.load() != 0) {
    snprintf(text, sizeof text, "Loading ...%2d", count);
    if (count == 5) CmandoTinyconAttesaStato(works, 0xB5);
    --count;
    LogProgress("Time %s..\n", text);
    StartupSleepMs(1000);
  }
  return nullptr;
}
