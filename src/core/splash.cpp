// The start-up splash countdown thread.
#include "core/splash.h"

#include <cstdio>

#include "core/globals.h"
#include "core/tiny_mailbox.h"
#include "core/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"

void* LoadThread(void* arg) {
  auto* works = static_cast<Works*>(arg);
  int count = waitNEB;
  char text[32];
  while (startInitThread.load() != 0) {
    snprintf(text, sizeof text, "Loading ...%2d", count);
    if (count == 5) CmandoTinyconAttesaStato(works, 0xB5);
    --count;
    LogProgress("Time %s..\n", text);
    BoardSleepMs(1000);
  }
  return nullptr;
}
