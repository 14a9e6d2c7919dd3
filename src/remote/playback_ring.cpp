// The playback ring of the remote client's audio: chunk slots the intake fills, periods the playback plays, and the delay correction between them.
#include "remote/playback_ring.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "record/works.h"

namespace {

uint32_t PackFrame(const int16_t* pcm) {
  uint32_t frame;
  memcpy(&frame, pcm, sizeof frame);
  return frame;
}

void UnpackFrame(uint32_t frame, int16_t* out) { memcpy(out, &frame, sizeof frame); }

void Note(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

void NoteSendError(PlaybackEvents* events, int where, long code) {
  events->sendErrorWhere.store(where, std::memory_order_relaxed);
  events->sendErrorCode.store(static_cast<int32_t>(code), std::memory_order_relaxed);
  Note(events->sendErrors);
}

}  // namespace

int RingChunkFrames(Works* w) { return std::clamp(w->playChunk.load(), 1, kSlotFramesMax); }

int RingBufferChunks(Works* w) { return std::clamp(w->bufferChunks.load(), 1, kRingSlots / 2 - 1); }

int RingPasses(Works* w) { return RingChunkFrames(w) * kRingSlots / kPeriodFrames; }

void RingStoreSlot(RingFrame* ring, int chunkFrames, int slot, const int16_t* pcm, int frames) {
  RingFrame* at = ring + static_cast<long>(slot) * chunkFrames;
  int n = std::min(frames, chunkFrames);
  for (int i = 0; i < n; ++i) at[i].store(PackFrame(pcm + 2 * i), std::memory_order_relaxed);
}

void RingSilenceSlot(RingFrame* ring, int chunkFrames, int slot, int frames) {
  RingFrame* at = ring + static_cast<long>(slot) * chunkFrames;
  int n = std::min(frames, chunkFrames);
  for (int i = 0; i < n; ++i) at[i].store(0, std::memory_order_relaxed);
}

void RingCopyPeriod(RingFrame* ring, int period, int16_t* out) {
  RingFrame* at = ring + static_cast<long>(period) * kPeriodFrames;
  for (int i = 0; i < kPeriodFrames; ++i) UnpackFrame(at[i].load(std::memory_order_relaxed), out + 2 * i);
}

void RingClearPeriod(RingFrame* ring, int period) {
  RingFrame* at = ring + static_cast<long>(period) * kPeriodFrames;
  for (int i = 0; i < kPeriodFrames; ++i) at[i].store(0, std::memory_order_relaxed);
}

void CorrectPlaybackDelay(Works* w, int readerSlot, int queuedChunks, PlaybackEvents* events) {
  int depth = RingBufferChunks(w);
  int write = w->playWrite.load();
  int ahead = ((write - readerSlot) % kRingSlots + kRingSlots) % kRingSlots + queuedChunks;
  // One writer (the playback), so a plain load and store keep the extremes.
  if (ahead < events->delayLow.load(std::memory_order_relaxed)) events->delayLow.store(ahead, std::memory_order_relaxed);
  if (ahead > events->delayHigh.load(std::memory_order_relaxed)) events->delayHigh.store(ahead, std::memory_order_relaxed);
  bool correct = false;
  if (ahead >= 2 * depth) {
    events->tooMuchAt.store(2 * depth, std::memory_order_relaxed);
    Note(events->tooMuch);
    correct = true;
  } else if (ahead < depth / 2) {
    Note(events->exhausted);
    correct = true;
  }
  if (w->bufferChunksChanged.exchange(0) != 0) correct = true;
  // Only from the value just judged: an intake that moved the writer meanwhile, or a reset,
  // wins, and the next check judges again.
  int lead = std::max(depth - queuedChunks, 1);
  if (correct) w->playWrite.compare_exchange_strong(write, (readerSlot + lead) % kRingSlots);
}

bool PlayOnePeriod(Works* w, PlaybackDevice* device, PlaybackEvents* events) {
  RingFrame* ring = w->playRing.load(std::memory_order_acquire);
  if (ring == nullptr) return false;
  int passes = RingPasses(w);
  int read = w->playRead.load();
  if (read < 0 || read >= passes) read = 0;
  int16_t period[kPeriodFrames * 2];
  RingCopyPeriod(ring, read, period);
  RingClearPeriod(ring, read);
  long written = device->Write(period, kPeriodFrames);
  if (written != kPeriodFrames) {
    if (written != -EPIPE) {
      NoteSendError(events, 3, written);
      return false;
    }
    // An underrun: the device starts again with this very period.
    device->Prepare();
    Note(events->underruns);
    written = device->Write(period, kPeriodFrames);
    if (written < 0) NoteSendError(events, 2, written);
  }
  if (w->playStart.load() == 0) {
    w->playRead = 0;
    return true;
  }
  ++read;
  if (read >= passes) read = 0;
  w->playRead = read;
  int chunk = RingChunkFrames(w);
  // At every chunk boundary, not only at the end of a pass: a writer that drifts by a few per
  // cent would otherwise be overtaken by the reader within one pass of seconds.
  if ((static_cast<long>(read) * kPeriodFrames) % chunk == 0) {
    long queued = std::max(device->Queued(), 0L);
    CorrectPlaybackDelay(w, static_cast<int>(static_cast<long>(read) * kPeriodFrames / chunk),
                         static_cast<int>(queued / chunk), events);
  }
  return true;
}

void PlayPeriods(Works* w, PlaybackDevice* device, PlaybackEvents* events) {
  RingFrame* ring = w->playRing.load(std::memory_order_acquire);
  if (ring == nullptr) return;
  if (w->playStart.load() == 0) {
    int read = w->playRead.load();
    if (read >= 0 && read < RingPasses(w)) RingClearPeriod(ring, read);
  }
  long avail = device->Avail();
  if (avail < 0) {
    events->errorStateAt.store(w->playRead.load(), std::memory_order_relaxed);
    events->errorStateCode.store(static_cast<int32_t>(avail), std::memory_order_relaxed);
    Note(events->errorStates);
    device->Prepare();
    if (!PlayOnePeriod(w, device, events)) NoteSendError(events, 1, events->sendErrorCode.load());
    avail = device->Avail();
  }
  while (avail >= kPeriodFrames) {
    if (!PlayOnePeriod(w, device, events)) return;
    avail = device->Avail();
  }
}
