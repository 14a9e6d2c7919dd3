// The reset of the playback ring's counters, done when a client is accepted and when the transceiver switches its audio off.
#pragma once

struct Works;

// Restarts the counters for a new stream: the pre-fill countdown at minus the buffering depth
// (bufferChunks), writer and reader at the ring's start, playback not started. Each store is
// atomic on its own; a playback period that moves the reader at the same moment is put right by
// the next one, which finds playStart cleared and holds the reader at 0.
void ResetPlaybackCounters(Works* works);
