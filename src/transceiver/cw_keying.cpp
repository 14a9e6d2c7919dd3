// Remote CW keying: the CW thread replays the client's key-down and key-up events on the CAT port in the client's own rhythm, delayed like the audio.
#include "transceiver/cw_keying.h"

#include <algorithm>
#include <cerrno>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/wall_time.h"
#include "platform/log.h"
#include "transceiver/cat_link.h"

namespace {

int64_t ClientUs(const CwEvent& e) { return int64_t{e.clientSec} * 1000000 + e.clientUsec; }
int64_t ArrivalUs(const CwEvent& e) { return int64_t{e.arrivalSec} * 1000000 + e.arrivalUsec; }

// The key as the CW thread left it: since when (board time) the CAT key and DTR are down, -1 up.
struct KeyState {
  int64_t downSinceMs = -1;
  int64_t dtrSinceMs = -1;
};

void Track(KeyState* key, char event) {
  int64_t now = BoardNowMs();
  if (event == 'T') key->downSinceMs = now;
  else if (event == 'R') key->downSinceMs = -1;
  else if (event == '+') key->dtrSinceMs = now;
  else key->dtrSinceMs = -1;
}

// Releases whatever is down: "CI0;" for the CAT key (always, so that a key-down of any origin
// ends), DTR when an event raised it. A failed write is logged; the release goes on.
void ReleaseKey(Works* w, KeyState* key) {
  if (CatWrite(w, "CI0;", 4) == CatWriteResult::Failed) LogError("TCP CAT RX cw error %d", errno);
  if (key->dtrSinceMs >= 0) CatSetDtr(w, false);
  *key = KeyState{};
}

// A key held down past kCwMaxKeyDownMs is released: its release was lost or never sent.
void EndStuckKey(Works* w, KeyState* key) {
  int64_t now = BoardNowMs();
  if (key->downSinceMs >= 0 && now - key->downSinceMs >= kCwMaxKeyDownMs) {
    LogError("CW key down for %lld ms without its release: key up", static_cast<long long>(now - key->downSinceMs));
    if (CatWrite(w, "CI0;", 4) == CatWriteResult::Failed) LogError("TCP CAT RX cw error %d", errno);
    key->downSinceMs = -1;
  }
  if (key->dtrSinceMs >= 0 && now - key->dtrSinceMs >= kCwMaxKeyDownMs) {
    LogError("CW DTR key on for %lld ms without its release: DTR off", static_cast<long long>(now - key->dtrSinceMs));
    CatSetDtr(w, false);
    key->dtrSinceMs = -1;
  }
}

// Answers an end of session: the queue up to the server's write index is dropped and the key
// released. True when there was one to answer.
bool EndOfSession(Works* w, KeyState* key, int32_t* read) {
  int32_t asked = w->cwFlushAsked.load();
  if (asked == w->cwFlushDone.load()) return false;
  *read = w->cwQueueIn.load();
  w->cwQueueOut = *read;
  ReleaseKey(w, key);
  w->cwFlushDone = asked;
  return true;
}

// Waits until the clock reaches dueUs (or the system stops), looking at it at least every
// kCwWaitStepUs, and releasing a stuck key meanwhile. False when an end of session came first:
// the event waited for is dropped with the rest of the queue.
bool WaitUntil(Works* w, int64_t dueUs, KeyState* key, int32_t* read) {
  for (;;) {
    if (w->running.load() == 0) return true;
    if (EndOfSession(w, key, read)) return false;
    EndStuckKey(w, key);
    int64_t left = dueUs - CwClockUs();
    if (left <= 0) return true;
    BoardSleepUs(std::min(left, kCwWaitStepUs));
  }
}

}  // namespace

int64_t CwClockUs() { return BoardWallTimeUs(); }

int64_t CwAudioDelayUs(int32_t bufferChunks, int32_t capChunk) {
  return int64_t{bufferChunks} * capChunk * 2500 / 120;
}

int64_t CwEventDueUs(const CwEvent& e, CwTiming* t, int64_t audioDelayUs) {
  const int64_t client = ClientUs(e);
  const int64_t arrival = ArrivalUs(e);
  if (e.event == 'T') {
    // The run goes on with its delay while this key-down can still be played on time with it
    // and within the late limit; otherwise it anchors a run of its own.
    int64_t due = client + t->networkUs + audioDelayUs;
    bool newRun = !t->anchored || arrival - t->lastRunUs >= kCwRunGapUs || due < arrival ||
                  due > arrival + audioDelayUs + kCwLateLimitUs;
    if (newRun) {
      t->anchored = true;
      t->networkUs = arrival - client;
    }
  }
  int64_t due = client + t->networkUs + audioDelayUs;
  return std::min(due, arrival + audioDelayUs + kCwLateLimitUs);
}

bool CwEventStale(const CwEvent& e, int64_t audioDelayUs, int64_t nowUs) {
  return nowUs > ArrivalUs(e) + audioDelayUs + kCwLateLimitUs;
}

bool CwExecute(Works* w, char event) {
  if (event == 'T' || event == 'R') {
    bool down = event == 'T';
    // A closed link has nothing to key: descriptor 0 is never written.
    if (CatWrite(w, down ? "CI2;" : "CI0;", 4) == CatWriteResult::Failed) {
      LogError(down ? "TCP CAT TX cw error %d" : "TCP CAT RX cw error %d", errno);
      return false;
    }
    BoardSleepMs(down ? kCwKeyDownPauseMs : kCwKeyUpPauseMs);
    return true;
  }
  CatSetDtr(w, event == '+');
  return true;
}

void CwEndSession(Works* w, int64_t waitMs) {
  int32_t asked = w->cwFlushAsked.load() + 1;
  w->cwFlushAsked = asked;
  int64_t end = BoardNowMs() + waitMs;
  while (w->cwRunning.load() == 1 && w->cwFlushDone.load() != asked && BoardNowMs() < end) BoardSleepMs(kCwQueuePollMs);
  if (w->cwFlushDone.load() == asked) return;
  // No CW thread took it: the key is released here, DTR too, as nobody knows who raised it.
  if (w->cwRunning.load() == 1) LogError("CW thread did not end the session's keying: key up from the server");
  if (CatWrite(w, "CI0;", 4) == CatWriteResult::Failed) LogError("TCP CAT RX cw error %d", errno);
  CatSetDtr(w, false);
}

namespace {

// The CW thread's loop; it ends with the system, or when a write to the CAT port fails.
void Keying(Works* w) {
  int32_t read = 0;
  w->cwQueueOut = read;
  CwTiming timing;
  KeyState key;
  while (w->running.load() != 0) {
    if (EndOfSession(w, &key, &read)) continue;
    EndStuckKey(w, &key);
    if (read == w->cwQueueIn.load()) {
      BoardSleepMs(kCwQueuePollMs);
      continue;
    }
    const CwEvent event = w->cwQueue[read];
    read = (read + 1) % kCwQueueSize;
    w->cwQueueOut = read;
    int64_t audio = CwAudioDelayUs(w->bufferChunks.load(), w->capChunk.load());
    if (CwEventStale(event, audio, CwClockUs())) {
      // Too old to be played in its rhythm (events of an earlier run of this thread, or a thread
      // that fell behind): a release still runs, at once; a key-down never runs late.
      if (event.event == 'T' || event.event == '+') continue;
      if (!CwExecute(w, event.event)) return;
      Track(&key, event.event);
      continue;
    }
    if (!WaitUntil(w, CwEventDueUs(event, &timing, audio), &key, &read)) continue;
    if (w->running.load() == 0) break;
    timing.lastRunUs = CwClockUs();
    if (!CwExecute(w, event.event)) return;
    Track(&key, event.event);
  }
}

}  // namespace

void* CW(void* arg) {
  auto* w = static_cast<Works*>(arg);
  LogInfo("CW function entered");
  w->cwRunning = 1;
  Keying(w);
  w->cwRunning = 0;
  return nullptr;
}
