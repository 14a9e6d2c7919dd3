// The reset of the playback ring's counters, done when a client is accepted and when the transceiver switches its audio off.
#include "record/playback_counters.h"

#include "record/works.h"

void ResetPlaybackCounters(Works* w) {
  w->playStart = 0;
  w->playPrefill = -w->bufferChunks.load();
  w->playWrite = 0;
  w->playRead = 0;
}
