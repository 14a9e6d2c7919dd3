// Remote CW keying: the CW thread replays the client's key-down and key-up events on the CAT port in the client's own rhythm, delayed like the audio.
#include "transceiver/cw_keying.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/ioctl.h>

#include "core/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/serial_port.h"

namespace {

int64_t ClientUs(const CwEvent& e) { return int64_t{e.clientSec} * 1000000 + e.clientUsec; }
int64_t ArrivalUs(const CwEvent& e) { return int64_t{e.arrivalSec} * 1000000 + e.arrivalUsec; }

// Waits until the clock reaches dueUs (or the system stops), looking at it at least every
// kCwWaitStepUs.
void WaitUntil(Works* w, int64_t dueUs) {
  for (;;) {
    if (w->running.load() == 0) return;
    int64_t left = dueUs - CwClockUs();
    if (left <= 0) return;
    BoardSleepUs(std::min(left, kCwWaitStepUs));
  }
}

}  // namespace

int64_t CwClockUs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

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
  int fd = w->catFD.load();
  if (event == 'T' || event == 'R') {
    bool down = event == 'T';
    // A closed link (0) has nothing to key: descriptor 0 is never written.
    if (fd > 0 && !SerialWriteAll(fd, down ? "CI2;" : "CI0;", 4)) {
      LogError(down ? "TCP CAT TX cw error %d" : "TCP CAT RX cw error %d", errno);
      return false;
    }
    BoardSleepMs(down ? kCwKeyDownPauseMs : kCwKeyUpPauseMs);
    return true;
  }
  if (fd > 0) SerialSetModemLines(fd, TIOCM_DTR, event == '+');
  return true;
}

void* CW(void* arg) {
  auto* w = static_cast<Works*>(arg);
  LogInfo("CW function entered");
  int32_t read = 0;
  w->cwQueueOut = read;
  CwTiming timing;
  while (w->running.load() != 0) {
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
      if (!CwExecute(w, event.event)) return nullptr;
      continue;
    }
    WaitUntil(w, CwEventDueUs(event, &timing, audio));
    if (w->running.load() == 0) break;
    timing.lastRunUs = CwClockUs();
    if (!CwExecute(w, event.event)) return nullptr;
  }
  return nullptr;
}
