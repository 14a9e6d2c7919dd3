// Cost of the audio paths per 10 ms chunk: Opus encoding of the receiver's audio, decoding of the client's, and the ring's intake and playback; the packet size at 30 kbit/s.
#include <benchmark/benchmark.h>

#include <opus/opus.h>
#include <pthread.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "record/setup_text.h"
#include "record/works.h"
#include "remote/audio_codec.h"
#include "remote/audio_intake.h"
#include "record/playback_counters.h"
#include "remote/playback_ring.h"
#include "record/transceiver_params.h"

namespace {

constexpr int kChunk = 480;
constexpr int kChunks = 100;  // one second of audio, cycled

// One second of a receiver's audio: a 1 kHz tone at -6 dB full scale with a little noise.
std::vector<int16_t> Signal() {
  std::vector<int16_t> pcm(static_cast<size_t>(kChunk) * kChunks * 2);
  uint32_t noise = 12345;
  for (int i = 0; i < kChunk * kChunks; ++i) {
    noise = noise * 1664525u + 1013904223u;
    double v = 16422 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0) + static_cast<int>(noise >> 24) - 128;
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(v);
  }
  return pcm;
}

OpusEncoder* Encoder() {
  int err = 0;
  OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(e, OPUS_SET_BITRATE(30000));
  TuneOpusEncoder(e);
  return e;
}

std::vector<std::vector<uint8_t>> Packets() {
  std::vector<int16_t> pcm = Signal();
  OpusEncoder* e = Encoder();
  std::vector<std::vector<uint8_t>> out;
  for (int c = 0; c < kChunks; ++c) {
    uint8_t packet[kChunk * 4];
    int n = opus_encode(e, pcm.data() + c * kChunk * 2, kChunk, packet, sizeof packet);
    out.emplace_back(packet, packet + (n > 0 ? n : 0));
  }
  opus_encoder_destroy(e);
  return out;
}

// Encoding one captured chunk, as the audio sender does: time per chunk; the CPU share of
// real time is that time times 100 per second of audio.
void BM_OpusEncodeChunk(benchmark::State& state) {
  std::vector<int16_t> pcm = Signal();
  OpusEncoder* e = Encoder();
  uint8_t packet[kChunk * 4];
  int c = 0;
  double bytes = 0;
  for (auto _ : state) {
    int n = opus_encode(e, pcm.data() + c * kChunk * 2, kChunk, packet, sizeof packet);
    benchmark::DoNotOptimize(n);
    bytes += n;
    c = (c + 1) % kChunks;
  }
  opus_encoder_destroy(e);
  state.counters["bytes_per_chunk"] = bytes / static_cast<double>(state.iterations());
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpusEncodeChunk);

// Decoding one chunk from the client, as the intake does.
void BM_OpusDecodeChunk(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> packets = Packets();
  int err = 0;
  OpusDecoder* d = opus_decoder_create(48000, 2, &err);
  int16_t pcm[kChunk * 2];
  int c = 0;
  for (auto _ : state) {
    const auto& p = packets[c];
    benchmark::DoNotOptimize(opus_decode(d, p.data(), static_cast<int>(p.size()), pcm, kChunk, 0));
    c = (c + 1) % kChunks;
  }
  opus_decoder_destroy(d);
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpusDecodeChunk);

// A device that takes every period at once.
struct SinkDevice final : PlaybackDevice {
  long room = 0;
  long Avail() override { return room; }
  long Write(const int16_t* pcm, long frames) override {
    benchmark::DoNotOptimize(pcm[0]);
    room -= frames;
    return frames;
  }
  int Prepare() override { return 0; }
  long Queued() override { return 0; }
};

// One chunk through the ring: the intake decodes and stores it, the playback plays its ten
// periods.
void BM_RingChunk(benchmark::State& state) {
  auto works = std::make_unique<Works>();
  auto setup = std::make_unique<SetupText>();
  TransceiverParams params{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  auto ring = std::make_unique<RingFrame[]>(kRingFrames);
  Works* w = works.get();
  w->setup = setup.get();
  w->rxParams = &params;
  w->serMutPtr = &mutex;
  params.audioOn = 1;
  setup->EnableWrite = '1';
  w->playRunning = 1;
  w->playHandle = w;
  w->playRing = ring.get();
  w->playChunk = kChunk;
  w->bufferChunks = 10;
  w->AudioCompress = 30000;
  int err = 0;
  w->opusDecoder = opus_decoder_create(48000, 2, &err);
  ResetPlaybackCounters(w);
  std::vector<std::vector<uint8_t>> packets = Packets();
  PlaybackEvents events;
  SinkDevice device;
  int c = 0;
  for (auto _ : state) {
    const auto& p = packets[c];
    RemoteAudioIntake(w, p.data(), static_cast<int>(p.size()));
    device.room = kChunk;
    PlayPeriods(w, &device, &events);
    c = (c + 1) % kChunks;
  }
  opus_decoder_destroy(w->opusDecoder);
}
BENCHMARK(BM_RingChunk);

}  // namespace
