// The playback ring of the remote client's audio: chunk slots the intake fills, periods the playback plays, and the delay correction between them.
#pragma once

#include <atomic>
#include <cstdint>

struct Works;

// One stereo frame of 16-bit little-endian samples, left in the low half. The ring's frames are
// relaxed atomics: writer and reader are kept apart by the buffering delay, not by a lock, and
// where they meet (after a reset or a correction) a period plays mixed old and new frames,
// which is a click, never undefined behaviour.
using RingFrame = std::atomic<uint32_t>;

constexpr int kRingSlots = 200;         // chunk slots in the ring
constexpr int kSlotFramesMax = 960;     // frames of the longest chunk (20 ms)
constexpr int kRingFrames = kRingSlots * kSlotFramesMax;  // 768,000 bytes
constexpr int kPeriodFrames = 48;       // the unit the playback plays in: 1 ms
constexpr int kDevicePeriodFrames = 192;  // the device's period, and the first write at start

// The chunk length in force for the ring: playChunk, kept inside 1 ... kSlotFramesMax so that
// 200 slots always fit the ring.
int RingChunkFrames(Works* works);
// The buffering depth in chunks the correction aims at: bufferChunks, kept inside 1 ... 99 so
// that twice the depth still fits the ring.
int RingBufferChunks(Works* works);
// Periods in one pass over the ring: chunk × 200 / 48.
int RingPasses(Works* works);

// Stores frames (interleaved stereo 16-bit) at the start of chunk slot `slot`, at most one slot.
void RingStoreSlot(RingFrame* ring, int chunkFrames, int slot, const int16_t* pcm, int frames);
// Fills chunk slot `slot` with `frames` frames of silence.
void RingSilenceSlot(RingFrame* ring, int chunkFrames, int slot, int frames);
// Copies period `period` out of the ring, and clears it there.
void RingCopyPeriod(RingFrame* ring, int period, int16_t* out);
void RingClearPeriod(RingFrame* ring, int period);

// The playback device as the period logic sees it: the ALSA handle in the product, a recorder
// in the tests. Counts are frames; negative values are ALSA error codes (-EPIPE: underrun).
struct PlaybackDevice {
  virtual long Avail() = 0;
  virtual long Write(const int16_t* pcm, long frames) = 0;
  virtual int Prepare() = 0;
  // Frames written and not yet played: the device's share of the delay (0 when unknown).
  virtual long Queued() = 0;

 protected:
  ~PlaybackDevice() = default;
};

// What the period logic met, for the playback thread to log outside the callback (the callback
// may run in a signal handler, where the log must not be written). Counters only grow.
struct PlaybackEvents {
  std::atomic<uint32_t> tooMuch{0};      // writer found 2 × depth ahead: jumped back
  std::atomic<int32_t> tooMuchAt{0};     // the 2 × depth of the last one
  std::atomic<uint32_t> exhausted{0};    // writer found under half the depth: jumped forward
  std::atomic<uint32_t> errorStates{0};  // device found in an error state, prepared again
  std::atomic<int32_t> errorStateAt{0};  // playRead, the count, of the last one
  std::atomic<int32_t> errorStateCode{0};
  std::atomic<uint32_t> underruns{0};    // period rewritten after an underrun
  std::atomic<uint32_t> sendErrors{0};   // writes that failed for good
  std::atomic<int32_t> sendErrorCode{0};
  std::atomic<int32_t> sendErrorWhere{0};  // 1 error state, 2 underrun, 3 other error
  std::atomic<uint32_t> closes{0};       // playback cycles ended with the device closed
  // The lowest and highest delay, in chunks, judged at the chunk boundaries since last cleared.
  std::atomic<int32_t> delayLow{kRingSlots}, delayHigh{0};
};

// Plays one period: writes the period at playRead to the device and clears it in the ring,
// repairs an underrun on the spot, then moves playRead on while playStart is set, checking the
// delay at each chunk boundary. False when the device refused the period for good.
bool PlayOnePeriod(Works* works, PlaybackDevice* device, PlaybackEvents* events);

// The period logic of the playback callback: clears stale audio before the start, repairs an
// error state, then plays periods while the device can take one.
void PlayPeriods(Works* works, PlaybackDevice* device, PlaybackEvents* events);

// Brings the writer back to the buffering depth when it has run too far ahead (twice the depth:
// "too much sound", audio dropped) or fallen too close (under half: "sound exausted", silence
// left), or when the depth was changed; readerSlot is the slot the reader is about to play.
// The delay judged is the one a listener hears: the writer's lead in the ring plus the
// queuedChunks the device holds, so that a device buffer of several chunks neither eats the
// margin against jitter nor adds to the delay after a correction.
void CorrectPlaybackDelay(Works* works, int readerSlot, int queuedChunks, PlaybackEvents* events);
