// Call points of parts not built yet; each logs that it did nothing and reports the missing thing.
#include "panel/pending_calls.h"

#include "platform/log.h"

bool SaveLanParam(Works*) {
  LogError("LAN settings: no writer for the interfaces file, nothing saved");
  return false;
}

int ReadSystemGetpack(Works*) {
  LogError("UI update: no update script runner, nothing updated");
  return -1;
}

int ReadSystemGetpack2(Works*) {
  LogError("UI update (service): no update script runner, nothing updated");
  return -1;
}
