// The start-up splash countdown thread.
#include "core/splash.h"

#include <cstdio>

#include "record/globals.h"
#include "threads/tiny_mailbox.h"
#include "record/works.h"
#include "display/fb_graph.h"
#include "display/ttf.h"
#include "platform/board_clock.h"
#include "platform/log.h"

namespace {

// The count over the start picture. Start-up clears startInitThread before it draws the next
// page, so a count seen after that is not drawn over it.
void DrawCount(Works* w, const char* text) {
  DrawGuard guard;
  FrameBuffer* fb = w->fbScreen;
  if (fb == nullptr || startInitThread.load() == 0) return;
  fbSetBack(fb);
  putString(9, 300, 400, text, 250, 250, 250, fb);
  fbRealize(fb);
}

}  // namespace

void* LoadThread(void* arg) {
  auto* works = static_cast<Works*>(arg);
  int count = waitNEB;
  char text[32];
  while (startInitThread.load() != 0) {
    snprintf(text, sizeof text, "Loading ...%2d", count);
    if (count == 5) CmandoTinyconAttesaStato(works, 0xB5);
    DrawCount(works, text);
    --count;
    LogProgress("Time %s..\n", text);
    BoardSleepMs(1000);
  }
  return nullptr;
}
