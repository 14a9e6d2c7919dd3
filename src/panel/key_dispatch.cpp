// The key dispatcher: where the button scanner and the service keyboard deliver key events.
#include "panel/key_dispatch.h"

#include <atomic>

#include "core/works.h"
#include "platform/log.h"

namespace {

std::atomic<KeyEventObserver> g_observer{nullptr};

}  // namespace

void SetKeyEventObserver(KeyEventObserver observer) { g_observer.store(observer); }

int DecodeTasto(Works* works, int key, uint8_t holdFlags) {
  if (KeyEventObserver observer = g_observer.load()) observer(works, key, holdFlags);
  // From the power-off hold on, the panel's keys do nothing.
  if (works->ShutdownState.load() != 0) return 0;
  // The screens' key actions come with the menus; until then a key is noted and does nothing.
  LogProgress("key %d %s\n", key, holdFlags == 0 ? "press" : "hold");
  // The notice of a coming hold lasts until the end of the key event.
  works->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeSecondFunction));
  return 0;
}
