// Call points of parts not built yet; each logs that it did nothing and reports the missing thing.
#include "panel/pending_calls.h"

#include "platform/log.h"

int Find_Remote_Settings(Works*) {
  LogProgress("remote settings: no USB probe, transceiver taken as absent\n");
  return 1;
}

int Get_AudioNEB(Works*) {
  LogProgress("transceiver audio: no USB probe, none counted\n");
  return 0;
}
