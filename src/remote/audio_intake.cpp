// Where microphone audio from the remote client ("SO" frames) goes for local playback: decoded or copied into the playback ring.
#include "remote/audio_intake.h"

#include <algorithm>
#include <opus/opus.h>
#include <pthread.h>

#include "record/setup_text.h"
#include "record/works.h"
#include "remote/playback_ring.h"
#include "record/transceiver_params.h"

namespace {

// The transceiver lets audio through while its parameter block says audioOn is positive.
bool TransceiverAudioOn(Works* w) {
  if (w->rxParams == nullptr || w->serMutPtr == nullptr) return false;
  pthread_mutex_lock(w->serMutPtr);
  bool on = w->rxParams->audioOn > 0;
  pthread_mutex_unlock(w->serMutPtr);
  return on;
}

bool PlaybackAccepts(Works* w) {
  return w->setup != nullptr && w->setup->EnableWrite == '1' && w->playRunning.load() != 0;
}

}  // namespace

void RemoteAudioIntake(Works* w, const uint8_t* data, int length) {
  if (!PlaybackAccepts(w) || !TransceiverAudioOn(w) || length < 0) return;
  RingFrame* ring = w->playRing.load(std::memory_order_acquire);
  if (ring == nullptr) return;
  int chunk = RingChunkFrames(w);
  int slot = w->playWrite.load();
  if (slot < 0 || slot >= kRingSlots) slot = 0;
  if (w->AudioCompress.load() != 0) {
    int16_t pcm[kSlotFramesMax * 2];
    int frames = w->opusDecoder == nullptr
                     ? OPUS_INVALID_STATE
                     : opus_decode(w->opusDecoder, data, length, pcm, chunk, 0);
    if (frames < 0) {
      RingSilenceSlot(ring, chunk, slot, chunk);
    } else {
      RingStoreSlot(ring, chunk, slot, pcm, frames);
    }
  } else {
    // Raw 16-bit stereo: at most one slot; a trailing part frame is not audio.
    int frames = std::min(length / 4, chunk);
    int16_t pcm[kSlotFramesMax * 2];
    std::copy_n(data, frames * 4, reinterpret_cast<uint8_t*>(pcm));
    RingStoreSlot(ring, chunk, slot, pcm, frames);
  }
  if (!PlaybackAccepts(w) || w->playHandle.load() == nullptr) return;
  if (w->playPrefill.load() < 0) {
    w->playRead = 0;
    ++w->playPrefill;
  } else {
    w->playStart = 1;
  }
  // Only from the slot just written: a correction or a reset that moved the writer meanwhile wins.
  w->playWrite.compare_exchange_strong(slot, (slot + 1) % kRingSlots);
}
