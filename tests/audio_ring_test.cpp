// The playback ring of the client's audio: the intake's slots, the pre-fill, the periods the playback plays, underrun repair and the delay correction, and the counters' reset when the transceiver switches its audio off.
#include <gtest/gtest.h>

#include <opus/opus.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "record/setup.h"
#include "record/works.h"
#include "remote/audio_intake.h"
#include "record/playback_counters.h"
#include "remote/playback_ring.h"
#include "sim/neb_transceiver.h"
#include "test_support.h"
#include "transceiver/ext_io.h"
#include "record/transceiver_params.h"

namespace {

// A playback device that takes `room` frames before it is full, records every frame written,
// and fails the writes it is told to.
struct RecordingDevice final : PlaybackDevice {
  long room = 0;
  std::vector<int16_t> played;
  std::vector<long> failWith;  // results of the next writes, before they succeed again
  int prepares = 0;
  long availError = 0;         // returned once by Avail when non-zero
  long Avail() override {
    if (availError != 0) return std::exchange(availError, 0);
    return room;
  }
  long Write(const int16_t* pcm, long frames) override {
    if (!failWith.empty()) {
      long r = failWith.front();
      failWith.erase(failWith.begin());
      return r;
    }
    long n = std::min(frames, room);
    played.insert(played.end(), pcm, pcm + 2 * n);
    room -= n;
    return n;
  }
  int Prepare() override {
    ++prepares;
    return 0;
  }
  long Queued() override { return queued; }
  long queued = 0;
};

// A works record with the playback set up as the settings' defaults give it (10 ms chunks of
// 480 frames, 10 chunks of buffering), the ring in place, the transceiver letting audio through.
class PlaybackRing : public ::testing::Test {
 public:
  void SetUp() override {
    ring_ = std::make_unique<RingFrame[]>(kRingFrames);
    w->setup->ChunkTime = 10.0f;
    w->setup->BufferingTime = 100.0f;
    w->playChunk = 480;
    w->capChunk = 480;
    w->bufferChunks = 10;
    w->setup->EnableWrite = '1';
    w->playRunning = 1;
    w->playHandle = this;  // any non-null handle: the device is open
    w->playRing = ring_.get();
    w->AudioCompress = 0;
    params_.audioOn = 1;
    w->rxParams = &params_;
    w->serMutPtr = &serMut_;
    ResetPlaybackCounters(w.get());
  }
  void TearDown() override {
    if (decoder_ != nullptr) opus_decoder_destroy(decoder_);
  }
  // A raw chunk of `frames` stereo frames, every sample `value`.
  static std::string RawChunk(int frames, int16_t value) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2, value);
    return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  }
  void Send(const std::string& payload) {
    RemoteAudioIntake(w.get(), reinterpret_cast<const uint8_t*>(payload.data()), static_cast<int>(payload.size()));
  }
  uint32_t FrameAt(long frame) { return ring_[frame].load(); }
  void UseOpus() {
    int err = 0;
    decoder_ = opus_decoder_create(48000, 2, &err);
    ASSERT_EQ(err, OPUS_OK);
    w->opusDecoder = decoder_;
    w->AudioCompress = 30000;
  }

  TempBoardRoot root_;
  TestWorks w;
  std::unique_ptr<RingFrame[]> ring_;
  TransceiverParams params_{};
  pthread_mutex_t serMut_ = PTHREAD_MUTEX_INITIALIZER;
  OpusDecoder* decoder_ = nullptr;
  PlaybackEvents events_;
};

TEST(PlaybackSettings, TheDefaultsGiveTenMillisecondChunksAndTenChunksOfBuffering) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/set/setup.txt", "ChunkTime: 10.000000\nBufferingTime: 100.000000\n");
  readSetup(w.get());
  EXPECT_EQ(w->capChunk.load(), 480);
  EXPECT_EQ(w->playChunk.load(), 480);
  EXPECT_EQ(w->bufferChunks.load(), 10);
  EXPECT_EQ(RingPasses(w.get()), 2000) << "one pass over 200 slots of 480 frames, in 48-frame periods";
}

TEST_F(PlaybackRing, PlaybackStartsWhenTheEleventhChunkArrives) {
  for (int chunk = 1; chunk <= 10; ++chunk) {
    Send(RawChunk(480, static_cast<int16_t>(chunk)));
    EXPECT_EQ(w->playStart.load(), 0) << "after chunk " << chunk;
    EXPECT_EQ(w->playWrite.load(), chunk);
  }
  EXPECT_EQ(w->playPrefill.load(), 0);
  Send(RawChunk(480, 11));
  EXPECT_EQ(w->playStart.load(), 1);
  EXPECT_EQ(w->playWrite.load(), 11);
  // The slots hold the chunks in order.
  EXPECT_EQ(FrameAt(0), 0x00010001u);
  EXPECT_EQ(FrameAt(10 * 480 + 479), 0x000B000Bu);
}

TEST_F(PlaybackRing, TheIntakeDropsAudioWhilePlaybackCannotTakeIt) {
  struct Case {
    const char* name;
    void (*apply)(PlaybackRing*);
  };
  const Case cases[] = {
      {"playback switched off", [](PlaybackRing* t) { t->w->setup->EnableWrite = '0'; }},
      {"playback thread not set up", [](PlaybackRing* t) { t->w->playRunning = 0; }},
      {"transceiver audio off", [](PlaybackRing* t) { t->params_.audioOn = -1; }},
      {"no parameters from the transceiver yet", [](PlaybackRing* t) { t->params_.audioOn = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.apply(this);
    Send(RawChunk(480, 7));
    EXPECT_EQ(FrameAt(0), 0u);
    EXPECT_EQ(w->playWrite.load(), 0);
    EXPECT_EQ(w->playPrefill.load(), -10);
  }
}

TEST_F(PlaybackRing, ARawChunkLongerThanASlotIsCutToTheSlot) {
  ring_[480].store(0xDEADBEEF);
  Send(RawChunk(600, 5));
  EXPECT_EQ(FrameAt(479), 0x00050005u);
  EXPECT_EQ(FrameAt(480), 0xDEADBEEFu) << "the next slot is not touched";
  EXPECT_EQ(w->playWrite.load(), 1);
}

TEST_F(PlaybackRing, AnOpusPacketThatFailsToDecodePlaysAsSilence) {
  UseOpus();
  for (int i = 0; i < 480; ++i) ring_[i].store(0x12341234);
  Send(std::string("\xff\xff\xff", 3));  // a code-3 packet with no frame count: invalid
  for (int i = 0; i < 480; ++i) ASSERT_EQ(FrameAt(i), 0u) << "frame " << i;
  EXPECT_EQ(w->playWrite.load(), 1) << "the silent chunk counts as a chunk";
}

TEST_F(PlaybackRing, AGoodOpusPacketIsDecodedIntoItsSlot) {
  UseOpus();
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(30000));
  std::vector<int16_t> tone(960);
  uint8_t packet[1500];
  int bytes = 0;
  // A few chunks, so that the codec's start-up has passed.
  for (int chunk = 0; chunk < 3; ++chunk) {
    for (int i = 0; i < 480; ++i) {
      double t = (chunk * 480 + i) / 48000.0;
      tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * 1000 * t));
    }
    bytes = opus_encode(enc, tone.data(), 480, packet, sizeof packet);
    ASSERT_GT(bytes, 0);
    Send(std::string(reinterpret_cast<char*>(packet), static_cast<size_t>(bytes)));
  }
  opus_encoder_destroy(enc);
  double energy = 0;
  for (int i = 0; i < 480; ++i) {
    int16_t s[2];
    uint32_t f = FrameAt(2 * 480 + i);
    memcpy(s, &f, 4);
    energy += static_cast<double>(s[0]) * s[0];
  }
  EXPECT_GT(std::sqrt(energy / 480), 3000.0) << "the tone's level, about 7,000 RMS, not silence";
}

TEST_F(PlaybackRing, TheDelayIsBroughtBackToTheBufferingDepth) {
  struct Case {
    int reader, writer, queued;
    bool depthChanged;
    int expected;
    uint32_t tooMuch, exhausted;
  };
  const Case cases[] = {
      {0, 20, 0, false, 10, 1, 0},  // twice the depth: "too much sound 20", 10 chunks ahead again
      {0, 19, 0, false, 19, 0, 0},
      {0, 5, 0, false, 5, 0, 0},
      {0, 4, 0, false, 10, 0, 1},   // under half the depth: "sound exausted", silence left
      {0, 12, 0, true, 10, 0, 0},   // a new depth from the client
      {0, 150, 0, false, 10, 1, 0},
      {190, 5, 0, false, 5, 0, 0},  // 15 ahead across the end of the ring
      {190, 0, 0, false, 0, 0, 0},  // 10 ahead
      {0, 3, 8, false, 3, 0, 0},    // 3 in the ring and 8 in the device: 11, in the band
      {0, 14, 8, false, 2, 1, 0},   // 22 in all: back to 10 in all
      {0, 1, 3, false, 7, 0, 1},    // 4 in all: forward to 10 in all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reader << " " << c.writer << " " << c.queued);
    PlaybackEvents events;
    w->playWrite = c.writer;
    w->bufferChunksChanged = c.depthChanged ? 1 : 0;
    CorrectPlaybackDelay(w.get(), c.reader, c.queued, &events);
    EXPECT_EQ(w->playWrite.load(), c.expected);
    EXPECT_EQ(events.tooMuch.load(), c.tooMuch);
    EXPECT_EQ(events.exhausted.load(), c.exhausted);
    EXPECT_EQ(w->bufferChunksChanged.load(), 0);
    if (c.tooMuch != 0) {
      EXPECT_EQ(events.tooMuchAt.load(), 20);
    }
  }
}

TEST_F(PlaybackRing, AtTheEndOfAPassTheReaderStartsAgainAndTheWriterIsChecked) {
  w->playStart = 1;
  w->playRead = RingPasses(w.get()) - 1;
  w->playWrite = 20;
  RecordingDevice device;
  device.room = 48;
  ASSERT_TRUE(PlayOnePeriod(w.get(), &device, &events_));
  EXPECT_EQ(w->playRead.load(), 0);
  EXPECT_EQ(w->playWrite.load(), 10);
  EXPECT_EQ(events_.tooMuch.load(), 1u);
}

TEST_F(PlaybackRing, PeriodsPlayInOrderAndAreClearedBehindTheReader) {
  for (int chunk = 1; chunk <= 11; ++chunk) Send(RawChunk(480, static_cast<int16_t>(chunk)));
  RecordingDevice device;
  device.room = 480 + 48;  // one chunk and one period
  PlayPeriods(w.get(), &device, &events_);
  ASSERT_EQ(device.played.size(), 2u * 528);
  EXPECT_EQ(device.played.front(), 1);
  EXPECT_EQ(device.played[2 * 479], 1);
  EXPECT_EQ(device.played[2 * 480], 2);
  EXPECT_EQ(w->playRead.load(), 11);
  EXPECT_EQ(FrameAt(0), 0u) << "played periods are cleared";
  EXPECT_EQ(FrameAt(11 * 48), 0x00020002u) << "the next period is still there";
}

TEST_F(PlaybackRing, BeforeTheStartTheReaderPlaysSilenceAndStaysAtTheStart) {
  ring_[0].store(0x7FFF7FFF);  // stale audio of an earlier stream
  RecordingDevice device;
  device.room = 96;
  PlayPeriods(w.get(), &device, &events_);
  ASSERT_EQ(device.played.size(), 2u * 96);
  for (int16_t s : device.played) ASSERT_EQ(s, 0);
  EXPECT_EQ(w->playRead.load(), 0);
}

TEST_F(PlaybackRing, AnUnderrunIsRepairedWithTheSamePeriod) {
  for (int chunk = 1; chunk <= 11; ++chunk) Send(RawChunk(480, static_cast<int16_t>(chunk)));
  RecordingDevice device;
  device.room = 48;
  device.failWith = {-EPIPE};
  ASSERT_TRUE(PlayOnePeriod(w.get(), &device, &events_));
  EXPECT_EQ(device.prepares, 1);
  EXPECT_EQ(events_.underruns.load(), 1u);
  ASSERT_EQ(device.played.size(), 2u * 48);
  EXPECT_EQ(device.played.front(), 1) << "the period is played, not lost";
  EXPECT_EQ(w->playRead.load(), 1);
}

TEST_F(PlaybackRing, AnErrorStateIsPreparedAndAnyOtherWriteErrorEndsTheCallback) {
  for (int chunk = 1; chunk <= 11; ++chunk) Send(RawChunk(480, static_cast<int16_t>(chunk)));
  RecordingDevice device;
  device.room = 96;
  device.availError = -EPIPE;
  PlayPeriods(w.get(), &device, &events_);
  EXPECT_EQ(events_.errorStates.load(), 1u);
  EXPECT_EQ(events_.errorStateCode.load(), -EPIPE);
  EXPECT_EQ(device.prepares, 1);
  EXPECT_EQ(device.played.size(), 2u * 96);

  device.room = 480;
  device.failWith = {-EBADFD};
  PlayPeriods(w.get(), &device, &events_);
  EXPECT_EQ(events_.sendErrors.load(), 1u);
  EXPECT_EQ(events_.sendErrorWhere.load(), 3);
  EXPECT_EQ(device.played.size(), 2u * 96) << "nothing more is written after the error";
}

TEST_F(PlaybackRing, TheTransceiverSwitchingItsAudioOffRestartsTheCounters) {
  for (int chunk = 1; chunk <= 11; ++chunk) Send(RawChunk(480, 1));
  w->playRead = 37;
  ASSERT_EQ(w->playStart.load(), 1);
  NebRadioState radio;
  radio.audioOn = false;
  std::string payload = NebParameterPayload(radio, false, 0);
  ASSERT_TRUE(storeParameters(w.get(), static_cast<int>(payload.size()), reinterpret_cast<const uint8_t*>(payload.data())));
  EXPECT_EQ(params_.audioOn, -1);
  EXPECT_EQ(w->playPrefill.load(), -10);
  EXPECT_EQ(w->playWrite.load(), 0);
  EXPECT_EQ(w->playRead.load(), 0);
  EXPECT_EQ(w->playStart.load(), 0);
  // Audio on again: the counters stay, the next chunks fill the ring from its start.
  radio.audioOn = true;
  payload = NebParameterPayload(radio, false, 0);
  w->playWrite = 3;
  ASSERT_TRUE(storeParameters(w.get(), static_cast<int>(payload.size()), reinterpret_cast<const uint8_t*>(payload.data())));
  EXPECT_EQ(w->playWrite.load(), 3);
}

}  // namespace

namespace {

// The three activities that share the ring, at once and flat out: the intake writing chunks,
// the playback playing periods, the EXT IO link switching the transceiver's audio off and on.
// Run under ThreadSanitizer this shows the sharing is free of races; the counters stay inside
// the ring all along.
TEST_F(PlaybackRing, IntakePlaybackAndResetShareTheRingSafely) {
  std::atomic<bool> stop{false};
  std::atomic<int> outside{0};
  NebRadioState off, on;
  off.audioOn = false;
  std::string offPayload = NebParameterPayload(off, false, 0), onPayload = NebParameterPayload(on, false, 0);
  std::thread intake([&] {
    std::string chunk = RawChunk(480, 3);
    while (!stop) Send(chunk);
  });
  std::thread playback([&] {
    RecordingDevice device;
    PlaybackEvents events;
    while (!stop) {
      device.room = 480;
      device.played.clear();
      PlayPeriods(w.get(), &device, &events);
      int write = w->playWrite.load(), read = w->playRead.load();
      if (write < 0 || write >= kRingSlots || read < 0 || read >= RingPasses(w.get())) ++outside;
    }
  });
  std::thread link([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      const std::string& p = i % 2 == 0 ? offPayload : onPayload;
      storeParameters(w.get(), static_cast<int>(p.size()), reinterpret_cast<const uint8_t*>(p.data()));
    }
  });
  link.join();
  stop = true;
  intake.join();
  playback.join();
  EXPECT_EQ(outside.load(), 0);
}

}  // namespace
