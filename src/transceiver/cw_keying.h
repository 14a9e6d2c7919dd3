// Remote CW keying: the CW thread replays the client's key-down and key-up events on the CAT port in the client's own rhythm, delayed like the audio.
#pragma once

#include <cstdint>

struct Works;
struct CwEvent;

// The CW thread's look at an empty queue, and its pauses after a key-down and a key-up.
constexpr int kCwQueuePollMs = 10;
constexpr int kCwKeyDownPauseMs = 10;
constexpr int kCwKeyUpPauseMs = 1;
// Longest wait between two looks at the clock while an event waits for its time, µs.
constexpr int64_t kCwWaitStepUs = 1000;
// Without an event for this long the operator has stopped sending: the next key-down anchors
// the delay anew.
constexpr int64_t kCwRunGapUs = 2000000;
// No event waits longer than this beyond its arrival plus the audio delay, however its client
// time stamp reads: a client clock that jumps never holds the key down.
constexpr int64_t kCwLateLimitUs = 1000000;

// Longest a remote key (the CAT key-down or DTR) stays down without its release: a client that
// never sends the release (a lost mouse-up, a page that hangs) is keyed up then, and it is logged.
constexpr int64_t kCwMaxKeyDownMs = 10000;

// Time on the clock with which the server stamps each event's arrival (the wall clock), µs.
int64_t CwClockUs();

// The audio buffering delay of bufferChunks chunks of capChunk sample frames at 48 kHz, µs.
int64_t CwAudioDelayUs(int32_t bufferChunks, int32_t capChunk);

// How the events of one keying run are placed in time. The first key-down of a run takes
// delay = (its arrival − its client time) + the audio delay; every event then runs at its client
// time plus that delay, so that the client's rhythm comes out free of network jitter. A new run
// begins with a key-down after kCwRunGapUs without events, or one that arrived too late (or too
// early) for the delay in force.
struct CwTiming {
  bool anchored = false;
  int64_t networkUs = 0;  // arrival − client time of the key-down that anchored the run
  int64_t lastRunUs = 0;  // clock time the last event ran
};

// The clock time (CwClockUs) at which the event is due; a key-down may anchor a new run first.
int64_t CwEventDueUs(const CwEvent& event, CwTiming* timing, int64_t audioDelayUs);

// True when the event arrived longer ago than the audio delay plus kCwLateLimitUs: no rhythm
// can place it any more.
bool CwEventStale(const CwEvent& event, int64_t audioDelayUs, int64_t nowUs);

// Carries out one event on the CAT port: 'T' "CI2;" (key down) then a 10 ms pause, 'R' "CI0;"
// (key up) then 1 ms, '+' raises DTR, anything else drops it. With the port closed nothing is
// written (true). False when a write failed (logged).
bool CwExecute(Works* works, char event);

// Ends the keying of a remote session: asks the CW thread to drop every queued event and release
// the key ("CI0;", and DTR dropped if an event raised it), and waits up to waitMs of board time
// for it. When the thread does not answer (it is not running, or hangs in a write), the key is
// released here. Called by the server at the end of an authorised session, before its "RX;".
void CwEndSession(Works* works, int64_t waitMs);

// The CW thread: takes the events of works->cwQueue as the server stores them (from slot 0),
// waits for each one's time and carries it out, while the system runs; a stale key-down is
// dropped and a stale release runs at once. A key left down longer than kCwMaxKeyDownMs is
// released; an end of session (CwEndSession) empties the queue and releases the key. Started by
// StartThreadCW.
void* CW(void* works);
