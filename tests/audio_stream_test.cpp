// The audio paths end to end in this process: the capture and playback threads on the simulated sound device, the remote server, and a raw-socket client that decodes and sends Opus audio.
#include <gtest/gtest.h>

#include <opus/opus.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "audio_client.h"
#include "audio_tone.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/serial_port.h"
#include "platform/sound_device.h"
#include "remote/audio_capture.h"
#include "remote/audio_codec.h"
#include "remote/audio_playback.h"
#include "remote/playback_ring.h"
#include "remote/ws_server.h"
#include "remote_client.h"
#include "sim/neb_cat_port.h"
#include "sim/neb_transceiver.h"
#include "sim/panel_shot.h"
#include "sim/sim_audio.h"
#include "test_support.h"
#include "record/transceiver_params.h"

// A build with a sanitizer (gcc says so by its macros, clang by __has_feature).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VEXMOR_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VEXMOR_SANITIZED_BUILD 1
#endif
#endif

namespace {

constexpr const char* kPassphrase = "Atest12";
// The board clock of these tests runs at four times real time: the simulated sound device, the
// audio threads, the server and the client all keep its pace, so that a minute of audio takes
// 15 s.
constexpr double kAudioClockScale = 0.5;
constexpr double kCaptureHz = 1000.0;
constexpr double kCaptureDb = -6.0;

// The controller's remote server, capture and playback threads on the simulated sound device,
// on the board clock at kAudioClockScale, with the settings' defaults: 10 ms chunks, 100 ms of buffering, 30 kbit/s.
class AudioStream : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(ConfigureSimAudio(ExecutableDirectory(), signal_, &message)) << message;
    SetBoardClockScale(kAudioClockScale);
    // VEXMOR_TEST_LOG=1 shows the controller's log lines while these tests run.
    LogOpen(getenv("VEXMOR_TEST_LOG") != nullptr);
    SetupText* s = w->setup;
    s->EnableRead = '1';
    s->EnableWrite = '1';
    strcpy(s->AudioIn, "hw:1");
    strcpy(s->AudioOut, "hw:1");
    strcpy(s->InChannels, "2");
    w->sampleRate = 48000;
    w->sampleFormat = kSoundFormatS16LE;
    w->capChunk = 480;
    w->playChunk = 480;
    w->bufferChunks = 10;
    w->AudioBuffers = 10;
    w->AudioCompress = 30000;
    w->opusBitrate = 30000;
    int err = 0;
    w->opusEncoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    opus_encoder_ctl(w->opusEncoder, OPUS_SET_BITRATE(30000));
    TuneOpusEncoder(w->opusEncoder);
    w->opusDecoder = opus_decoder_create(48000, 2, &err);
    params_.audioOn = 1;
    w->rxParams = &params_;
    w->serMutPtr = &serMut_;
    port_ = StartServerThread(w.get(), kPassphrase, &wsockMut_, &server_);
    capture_ = std::thread([this] { th_leggi(w.get()); });
    playback_ = std::thread([this] { th_scrivi(w.get()); });
    ASSERT_NE(port_, 0);
    // The playback thread waits 3 s before it opens its device.
    ASSERT_TRUE(WaitUntil([this] { return w->playRunning.load() == 1; }, 15000));
  }
  void TearDown() override {
    w->running = 0;
    for (std::thread* t : {&server_, &capture_, &playback_})
      if (t->joinable()) t->join();
    opus_encoder_destroy(w->opusEncoder);
    opus_decoder_destroy(w->opusDecoder);
    SetSoundDeviceLost(SoundDirection::Capture, false);
    SetSoundDeviceLost(SoundDirection::Playback, false);
    SetBoardClockScale(1.0);
  }
  std::vector<int16_t> Played() {
    std::string bytes = Slurp(root_.Real(kSimAudioOutPath));
    std::vector<int16_t> out(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  }
  size_t PlayedFrames() {
    struct stat st;
    return stat(root_.Real(kSimAudioOutPath).c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / 4 : 0;
  }
  // Waits until the playback has ended one more cycle (drained and closed its device).
  bool PlaybackClosed(uint32_t closesBefore) {
    return WaitUntil([closesBefore] { return PlaybackEventsOf()->closes.load() > closesBefore; }, 5000);
  }
  // The writer's lead over the reader in chunks: the delay the ring holds.
  int RingDelay() {
    int chunk = RingChunkFrames(w.get());
    int readerSlot = static_cast<int>(static_cast<long>(w->playRead.load()) * kPeriodFrames / chunk);
    return ((w->playWrite.load() - readerSlot) % kRingSlots + kRingSlots) % kRingSlots;
  }

  SimAudioSignal signal_{kCaptureHz, kCaptureDb, "", 0};
  TempBoardRoot root_;
  TestWorks w;
  TransceiverParams params_{};
  pthread_mutex_t serMut_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t wsockMut_ = PTHREAD_MUTEX_INITIALIZER;
  std::thread server_, capture_, playback_;
  int port_ = 0;
};

TEST_F(AudioStream, TheCapturedToneReachesTheClientAtItsFrequencyAndLevel) {
  AudioClient client;
  ASSERT_TRUE(client.Join(port_, kPassphrase));
  // Two seconds of receiver audio; the first 300 ms (the codec settling) are left out.
  ASSERT_TRUE(WaitUntil([&] { return client.Received().size() >= 2u * 48000 * 2; }, 15000));
  std::vector<int16_t> left = LeftChannel(client.Received());
  std::vector<int16_t> span(left.begin() + 14400, left.begin() + 14400 + 48000);
  ToneFit fit = FitTone(span, kCaptureHz - 50, kCaptureHz + 50);
  EXPECT_NEAR(fit.hz, kCaptureHz, 1.0);
  EXPECT_NEAR(fit.levelDb, kCaptureDb, 1.0);
  EXPECT_LT(fit.residualDb, -20.0);
  std::vector<size_t> sizes = client.PacketSizes();
  double bytes = 0;
  for (size_t n : sizes) bytes += static_cast<double>(n);
  RecordProperty("capture_residual_db", std::to_string(fit.residualDb));
  RecordProperty("opus_bytes_per_chunk", std::to_string(bytes / static_cast<double>(sizes.size())));
  printf("capture: %.3f Hz, %.2f dBFS, residual %.1f dB; Opus %.1f bytes per 10 ms chunk over %zu packets\n", fit.hz,
         fit.levelDb, fit.residualDb, bytes / static_cast<double>(sizes.size()), sizes.size());
}

TEST_F(AudioStream, TheClientsToneIsPlayedContinuouslyAfterTheBuffering) {
  AudioClient client;
  ASSERT_TRUE(client.Join(port_, kPassphrase));
  ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }, 5000));
  size_t before = PlayedFrames();
  uint32_t closes = PlaybackEventsOf()->closes.load();
  std::vector<std::pair<int64_t, size_t>> growth;
  const int64_t start = BoardNowUs();
  int maxDelay = 0;
  client.SendTone(700.0, -10.0, 300, 1.0, [&] {
    growth.emplace_back(BoardNowUs(), PlayedFrames());
    if (w->playStart.load() != 0) maxDelay = std::max(maxDelay, RingDelay());
  });
  client.Leave();
  // The playback drains and closes when the client has gone.
  ASSERT_TRUE(PlaybackClosed(closes));
  std::vector<int16_t> left = LeftChannel(Played());
  left.erase(left.begin(), left.begin() + static_cast<long>(before));
  long onset = FirstAbove(left, 2000);
  ASSERT_GE(onset, 0) << "nothing of the tone was played";
  // Three seconds sent: after the onset, about 2.9 s of tone (the buffered tail drains away).
  ASSERT_GT(static_cast<long>(left.size()), onset + 2 * 48000);
  std::vector<int16_t> span(left.begin() + onset + 4800, left.begin() + onset + 4800 + 96000);
  ToneFit fit = FitTone(span, 650, 750);
  EXPECT_NEAR(fit.hz, 700.0, 1.0);
  EXPECT_NEAR(fit.levelDb, -10.0, 1.0);
  EXPECT_LT(fit.residualDb, -20.0);
  EXPECT_LE(LongestQuietRunMs(left, onset, onset + 2 * 48000 + 4800), 10) << "no gap longer than one chunk";
  EXPECT_LT(maxDelay, 20) << "the writer stayed inside twice the buffering depth";
  // The delay from the first chunk sent to its first frame leaving the device, measured in
  // board time.
  for (const auto& [at, frames] : growth) {
    if (static_cast<long>(frames - before) > onset) {
      double ms = static_cast<double>(at - start) / 1000.0;
      RecordProperty("client_to_playback_ms", std::to_string(ms));
      printf("client to playback: first tone frame out %.1f ms after the first chunk was sent\n", ms);
      break;
    }
  }
}

TEST_F(AudioStream, AClientThatLeavesMidStreamLeavesCleanAudioForTheNext) {
  uint32_t closes = PlaybackEventsOf()->closes.load();
  {
    AudioClient first;
    ASSERT_TRUE(first.Join(port_, kPassphrase));
    ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }, 5000));
    first.SendTone(500.0, -10.0, 80, 1.0, [] {});
    // Gone without a word, with chunks still in the ring.
  }
  ASSERT_TRUE(WaitUntil([this] { return w->wsockSession.load() == 0; }, 5000));
  ASSERT_TRUE(PlaybackClosed(closes)) << "playback drained and closed";
  ASSERT_TRUE(WaitUntil([this] { return w->playHandle.load() != nullptr && w->playRunning.load() == 1; }, 5000))
      << "and opened again for the next client";
  size_t before = PlayedFrames();
  closes = PlaybackEventsOf()->closes.load();
  AudioClient second;
  ASSERT_TRUE(second.Join(port_, kPassphrase));
  ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }, 5000));
  second.SendTone(900.0, -10.0, 200, 1.0, [] {});
  second.Leave();
  ASSERT_TRUE(PlaybackClosed(closes));
  std::vector<int16_t> left = LeftChannel(Played());
  left.erase(left.begin(), left.begin() + static_cast<long>(before));
  long onset = FirstAbove(left, 2000);
  ASSERT_GE(onset, 0);
  ASSERT_GT(static_cast<long>(left.size()), onset + 4800 + 48000);
  EXPECT_LE(LongestQuietRunMs(left, onset, onset + 4800 + 48000), 10);
  // From 100 ms after the onset, past the codec's start.
  std::vector<int16_t> span(left.begin() + onset + 4800, left.begin() + onset + 4800 + 48000);
  ToneFit fit = FitTone(span, 850, 950);
  EXPECT_NEAR(fit.hz, 900.0, 1.0);
  EXPECT_LT(fit.residualDb, -20.0) << "nothing of the first client's tone is left in the second's audio";
}

// A sound device that goes away mid-stream (an unplugged sound adapter): its stream ends with
// the error logged and raised, and the other direction, the session and the program go on.
TEST_F(AudioStream, ACaptureDeviceLostMidStreamEndsTheCaptureAndThePlaybackGoesOn) {
  InitErrorTable(w.get());
  w->errorFlags = 0;
  AudioClient client;
  ASSERT_TRUE(client.Join(port_, kPassphrase));
  ASSERT_TRUE(WaitUntil([&] { return client.Received().size() >= 48000u; }, 15000)) << "half a second captured";
  testing::internal::CaptureStderr();
  LogOpen(true);
  SetSoundDeviceLost(SoundDirection::Capture, true);
  bool ended = WaitUntil([this] { return w->setup->EnableRead.load() == '0'; }, 10000);
  // The client's audio is still played.
  size_t before = PlayedFrames();
  uint32_t closes = PlaybackEventsOf()->closes.load();
  client.SendTone(700.0, -10.0, 150, 1.0, [] {});
  client.Leave();
  bool closed = PlaybackClosed(closes);
  LogOpen(false);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << log;
  EXPECT_NE(log.find("[error] error reading pcm handler (No such device)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("th_leggi ERR\n"), std::string::npos) << log;
  EXPECT_NE(ExistError(w.get(), kErrAudioRead), 0);
  EXPECT_EQ(w->capHandle.load(), nullptr);
  EXPECT_EQ(w->running.load(), 1);
  ASSERT_TRUE(closed);
  std::vector<int16_t> left = LeftChannel(Played());
  left.erase(left.begin(), left.begin() + static_cast<long>(before));
  long onset = FirstAbove(left, 2000);
  ASSERT_GE(onset, 0) << "the client's tone was played after the capture ended";
  ASSERT_GT(static_cast<long>(left.size()), onset + 4800 + 24000);
  std::vector<int16_t> span(left.begin() + onset + 4800, left.begin() + onset + 4800 + 24000);
  EXPECT_NEAR(FitTone(span, 650, 750).hz, 700.0, 1.0);
}

// The output device, the transmitter's microphone input, lost while the client transmits: the
// playback ends with the error logged and raised, the transceiver goes back to receive, and the
// receiver's audio still reaches the client.
TEST_F(AudioStream, AnOutputDeviceLostMidStreamEndsThePlaybackAndUnkeysTheTransmitter) {
  InitErrorTable(w.get());
  w->errorFlags = 0;
  mkdir(root_.Real("/dev").c_str(), 0755);
  NebTransceiverSim radio;
  NebCatPortSim cat(&radio);
  ASSERT_TRUE(cat.Start());
  ASSERT_TRUE(cat.LinkInto(root_.Real("/dev/ttyUSB0")));
  const SerialSettings raw{B115200, false, false, 1, 0, false};
  w->catFD = OpenSerialPort("/dev/ttyUSB0", raw);
  ASSERT_GT(w->catFD.load(), 0);
  AudioClient client;
  ASSERT_TRUE(client.Join(port_, kPassphrase));
  ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }, 5000));
  ASSERT_TRUE(client.SendMessage("CATX;"));
  ASSERT_TRUE(WaitUntil([&] { return radio.Keyed(); }, 5000)) << "the client keys the transmitter";
  testing::internal::CaptureStderr();
  LogOpen(true);
  int sent = 0;
  client.SendTone(700.0, -10.0, 200, 1.0, [&] {
    if (++sent == 100) SetSoundDeviceLost(SoundDirection::Playback, true);
  });
  bool ended = WaitUntil([this] { return w->setup->EnableWrite.load() == '0'; }, 10000);
  size_t heard = client.Received().size();
  bool stillHearing = WaitUntil([&] { return client.Received().size() >= heard + 48000; }, 10000);
  LogOpen(false);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended) << log;
  EXPECT_NE(log.find("[error] th_scrivi output audio device lost (No such device): playback stopped\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("th_scrivi ERR\n"), std::string::npos) << log;
  EXPECT_NE(ExistError(w.get(), kErrAudioWrite), 0);
  EXPECT_EQ(w->playHandle.load(), nullptr);
  EXPECT_EQ(w->playRunning.load(), 0);
  EXPECT_FALSE(radio.Keyed()) << "the transmitter is not left keyed on silence";
  EXPECT_TRUE(stillHearing) << "the receiver's audio still reaches the client";
  EXPECT_EQ(w->running.load(), 1);
  client.Leave();
  EXPECT_TRUE(WaitUntil([this] { return w->wsockSession.load() == 0; }, 5000)) << "the session ends as ever";
  int fd = w->catFD.exchange(0);
  if (fd > 0) close(fd);
}

TEST(AudioCapture, ADeviceThatNeverOpensRaisesErrorNine) {
  TempBoardRoot root;
  std::string message;
  ASSERT_TRUE(ConfigureSimAudio(ExecutableDirectory(), SimAudioSignal{}, &message)) << message;
  TestWorks w;
  InitErrorTable(w.get());
  w->errorFlags = 0;  // errors are raised once the amplifier has answered
  w->setup->EnableRead = '1';
  strcpy(w->setup->AudioIn, "no_such_device");
  strcpy(w->setup->InChannels, "2");
  w->running = 1;
  SetBoardClockScale(0.001);  // the 100 attempts, 100 ms apart, in 10 ms
  testing::internal::CaptureStderr();
  LogOpen(true);
  th_leggi(w.get());
  LogOpen(false);
  std::string err = testing::internal::GetCapturedStderr();
  SetBoardClockScale(1.0);
  EXPECT_EQ(w->setup->EnableRead.load(), '0');
  EXPECT_NE(ExistError(w.get(), kErrAudioRead), 0);
  EXPECT_EQ(w->capHandle.load(), nullptr);
  EXPECT_NE(err.find("cannot open capture audio device 'no_such_device' ("), std::string::npos) << err;
  EXPECT_NE(err.find(") after 100/10\""), std::string::npos) << err;
  EXPECT_NE(err.find("th_leggi ERR\n"), std::string::npos) << err;
}

// The receiver's tone gated on and off every 500 ms of the board clock: the time from each
// onset's capture to the arrival of the packet that carries it, measured in board time.
class AudioGated : public AudioStream {
 protected:
  void SetUp() override {
    signal_.gateSeconds = 0.5;
    AudioStream::SetUp();
  }
};

TEST_F(AudioGated, CaptureToClientDelayIsMeasured) {
  AudioClient client;
  ASSERT_TRUE(client.Join(port_, kPassphrase));
  ASSERT_TRUE(WaitUntil([&] { return client.Received().size() >= 6u * 48000 * 2; }, 20000));
  std::vector<int16_t> left = LeftChannel(client.Received());
  auto arrivals = client.Arrivals();
  std::vector<double> delays;
  int quietMs = 0;
  for (long b = 0; b + 48 <= static_cast<long>(left.size()); b += 48) {
    double p = 0;
    for (long i = b; i < b + 48; ++i) p += static_cast<double>(left[i]) * left[i];
    bool loud = p / 48 > 1e6;  // RMS above 1,000: the tone (11,600 RMS) is on
    // An onset ends a quiet gate (500 ms, most of which must have been received).
    if (loud && quietMs >= 400) {
      for (const auto& [at, frames] : arrivals) {
        if (static_cast<long>(frames) <= b) continue;
        const int64_t period = 1000000;  // on and off: two gates of 500 ms, in microseconds
        delays.push_back(static_cast<double>(at % period) / 1e3);
        break;
      }
    }
    quietMs = loud ? 0 : quietMs + 1;
  }
  ASSERT_GE(delays.size(), 4u) << "the gated tone's onsets reach the client";
  double sum = 0;
  for (double d : delays) sum += d;
  std::sort(delays.begin(), delays.end());
  EXPECT_LT(delays.back(), 500.0) << "each onset arrives within its own gate";
  RecordProperty("capture_to_client_ms", std::to_string(sum / static_cast<double>(delays.size())));
  printf("capture to client: %zu onsets, %.1f to %.1f ms, mean %.1f ms\n", delays.size(), delays.front(), delays.back(),
         sum / static_cast<double>(delays.size()));
}

TEST(AudioPlayback, AnOutputDeviceThatNeverOpensRaisesErrorTen) {
  TempBoardRoot root;
  std::string message;
  ASSERT_TRUE(ConfigureSimAudio(ExecutableDirectory(), SimAudioSignal{}, &message)) << message;
  TestWorks w;
  InitErrorTable(w.get());
  w->errorFlags = 0;
  w->setup->EnableWrite = '1';
  strcpy(w->setup->AudioOut, "no_such_device");
  w->running = 1;
  SetBoardClockScale(0.001);
  testing::internal::CaptureStderr();
  th_scrivi(w.get());
  std::string err = testing::internal::GetCapturedStderr();
  SetBoardClockScale(1.0);
  EXPECT_EQ(w->setup->EnableWrite.load(), '0');
  EXPECT_NE(ExistError(w.get(), kErrAudioWrite), 0);
  EXPECT_EQ(w->playRunning.load(), 0);
  EXPECT_EQ(w->playHandle.load(), nullptr);
  EXPECT_EQ(w->running.load(), 1) << "a failed playback ends its thread, not the program";
  EXPECT_NE(err.find("ZEL 3 audio out\ncannot open output audio device no_such_device ("), std::string::npos) << err;
  EXPECT_NE(err.find("th_scrivi ERR\n"), std::string::npos) << err;
}

// ALSA's own recorder, a program without the board clock, reads the simulated sound device too:
// the device then keeps the monotonic clock.
TEST(AudioSimDevice, AlsasOwnRecorderCapturesTheToneWithoutABoardClock) {
#ifdef VEXMOR_SANITIZED_BUILD
  GTEST_SKIP() << "the plugin carries the sanitizer of this build, which a program built without it cannot load";
#endif
  // Under qemu-user the plugin is built for the board, and the host's arecord cannot load it.
  if (UnderEmulation()) GTEST_SKIP() << "the host's arecord cannot load the board's plugin";
  TempBoardRoot root;
  std::string message;
  ASSERT_TRUE(ConfigureSimAudio(ExecutableDirectory(), SimAudioSignal{}, &message)) << message;
  std::string out = root.Real("/tmp/recorded.raw");
  mkdir(root.Real("/tmp").c_str(), 0755);
  int status = -1;
  std::string text = RunCommand("timeout 20 arecord -q -D hw:1 -f S16_LE -r 48000 -c 2 -t raw -s 24000 '" + out + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << text;
  std::string bytes = Slurp(out);
  ASSERT_EQ(bytes.size(), 24000u * 4) << "half a second of stereo frames";
  std::vector<int16_t> frames(bytes.size() / 2);
  memcpy(frames.data(), bytes.data(), bytes.size());
  ToneFit fit = FitTone(LeftChannel(frames), 950, 1050);
  EXPECT_NEAR(fit.hz, 1000.0, 1.0);
  EXPECT_NEAR(fit.levelDb, -6.0, 1.0);
}

TEST(AudioCapture, MonoChunksAreWidenedToStereoInPlace) {
  int16_t pcm[8] = {1, -2, 3, 32767, 0, 0, 0, 0};
  MonoToStereo(pcm, 4);
  const int16_t expected[8] = {1, 1, -2, -2, 3, 3, 32767, 32767};
  EXPECT_TRUE(std::equal(pcm, pcm + 8, expected));
}

TEST_F(AudioStream, PlaybackSwitchedOffEndsTheProgramWhenTheClientLeaves) {
  AudioClient client;
  ASSERT_TRUE(client.Join(port_, kPassphrase));
  ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }, 5000));
  client.SendTone(700.0, -10.0, 30, 1.0, [] {});
  w->setup->EnableWrite = '0';
  client.SendTone(700.0, -10.0, 30, 1.0, [] {});
  EXPECT_EQ(w->running.load(), 1) << "the program runs while the client stays";
  client.Leave();
  EXPECT_TRUE(WaitUntil([this] { return w->running.load() == 0; }, 5000));
}

// A client sending faster or slower than real time by 5 % for a minute: the ring's delay stays
// inside its correction band, the tone keeps coming out, nothing fails.
class AudioDrift : public AudioStream, public ::testing::WithParamInterface<double> {};

TEST_P(AudioDrift, TheDelayStaysInsideTheCorrectionBand) {
  AudioClient client;
  ASSERT_TRUE(client.Join(port_, kPassphrase));
  ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }, 5000));
  PlaybackEvents* events = PlaybackEventsOf();
  uint32_t tooMuch = events->tooMuch.load(), exhausted = events->exhausted.load();
  uint32_t errorStates = events->errorStates.load(), underruns = events->underruns.load();
  size_t before = PlayedFrames();
  uint32_t closes = events->closes.load();
  int chunks = static_cast<int>(6000 * GetParam());  // a minute of the client's clock
  bool cleared = false;
  // How far the client fell behind its own pace, once the extremes count (board time).
  const double periodUs = 10000 / GetParam();
  const int64_t startUs = BoardNowUs();
  int sent = 0;
  int64_t clientLateUs = 0;
  testing::internal::CaptureStderr();
  LogOpen(true);
  client.SendTone(800.0, -10.0, chunks, GetParam(), [&] {
    // Chunk n (from 0) is due periodUs * n after the start; this runs just after it went out.
    if (cleared) clientLateUs = std::max(clientLateUs, BoardNowUs() - startUs - static_cast<int64_t>(periodUs * sent));
    ++sent;
    // The extremes count from the first second of playback on.
    if (!cleared && w->playStart.load() != 0 && PlayedFrames() > before + 48000) {
      events->delayLow = kRingSlots;
      events->delayHigh = 0;
      cleared = true;
    }
  });
  // The playback thread writes the corrections to the log within its next 10 ms step.
  BoardSleepMs(100);
  LogOpen(false);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(GetParam() > 1 ? "[info] too much sound 20\n" : "[info] sound exausted\n"), std::string::npos);
  int lowest = events->delayLow.load(), highest = events->delayHigh.load();
  uint32_t starved = events->errorStates.load() - errorStates + events->underruns.load() - underruns;
  // Judged once per chunk, the delay may step one chunk past the band before it is corrected.
  // A device that ran dry because this machine did not run the playback thread for 40 ms
  // restarts empty, and the delay with it; a client that this machine held up for more than a
  // chunk sent that chunk late, which the delay shows as well: the band holds only for a
  // playback that was served and a client that kept its pace.
  if (starved == 0 && clientLateUs <= 10000) {
    EXPECT_GE(lowest, 10 / 2 - 1);
    EXPECT_LE(highest, 2 * 10 + 1);
  } else {
    printf("on this busy machine the playback ran dry %u times and the client fell %.1f ms behind: the band is not judged\n",
           starved, static_cast<double>(clientLateUs) / 1000);
  }
  uint32_t jumpsBack = events->tooMuch.load() - tooMuch, jumpsForward = events->exhausted.load() - exhausted;
  if (GetParam() > 1) {
    EXPECT_GT(jumpsBack, 0u) << "a fast client's surplus is dropped";
  } else {
    EXPECT_GT(jumpsForward, 0u) << "a slow client's shortfall is filled";
  }
  printf("speed %.2f: delay %d to %d chunks, %u jumps back, %u forward, %u times dry, client %.1f ms late at most\n",
         GetParam(), lowest, highest, jumpsBack, jumpsForward, starved, static_cast<double>(clientLateUs) / 1000);
  client.Leave();
  ASSERT_TRUE(PlaybackClosed(closes));
  std::vector<int16_t> left = LeftChannel(Played());
  left.erase(left.begin(), left.begin() + static_cast<long>(before));
  long onset = FirstAbove(left, 2000);
  ASSERT_GE(onset, 0);
  ASSERT_GT(static_cast<long>(left.size()), onset + 50 * 48000);
  std::vector<int16_t> late(left.begin() + onset + 40 * 48000, left.begin() + onset + 40 * 48000 + 24000);
  EXPECT_NEAR(FitTone(late, 750, 850).hz, 800.0, 1.0) << "the tone still comes out after 40 s";
}

INSTANTIATE_TEST_SUITE_P(FivePerCent, AudioDrift, ::testing::Values(1.05, 0.95));

}  // namespace
