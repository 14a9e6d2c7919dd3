// The key dispatcher: where the button scanner and the service keyboard deliver key events.
#include "panel/key_dispatch.h"

#include <atomic>

#include "platform/log.h"

namespace {

std::atomic<KeyEventObserver> g_observer{nullptr};

}  // namespace

void SetKeyEventObserver(KeyEventObserver observer) { g_observer.store(observer); }

int DecodeTasto(Works* works, int key, uint8_t holdFlags) {
  if (KeyEventObserver observer = g_observer.load()) observer(works, key, holdFlags);
  // The screens' key actions come with the menus; until then a key is noted and does nothing.
  LogProgress("key %d %s\n", key, holdFlags == 0 ? "press" : "hold");
  return 0;
}
