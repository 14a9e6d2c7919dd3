// The frame senders to the remote client over a real socket pair: the bytes of every message, the lock's bounded wait, a stalled or vanished client, and the socket's close.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <functional>
#include <opus.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/wall_time.h"
#include "frames/ws_send.h"
#include "remote_client.h"
#include "remote_peer.h"
#include "test_support.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string Pattern(int length, int seed) {
  std::string s;
  for (int i = 0; i < length; ++i) s.push_back(static_cast<char>((i * 7 + seed) & 0xFF));
  return s;
}

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

size_t Occurrences(const std::string& log, const std::string& part) {
  size_t n = 0;
  for (size_t pos = log.find(part); pos != std::string::npos; pos = log.find(part, pos + 1)) ++n;
  return n;
}

// Restores the real-time board clock whatever the test did.
struct RealClockAfter {
  ~RealClockAfter() { SetBoardClockScale(1.0); }
};

class RemoteSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    peer.Attach(w.get());
  }
  void TearDown() override { LogOpen(false); }

  TestWorks w;
  RemotePeer peer;
};

// A thread that holds wsockMutex from Hold() until Release().
class MutexHolder {
 public:
  explicit MutexHolder(pthread_mutex_t* mutex) : mutex_(mutex) {}
  ~MutexHolder() { Release(); }
  void Hold() {
    thread_ = std::thread([this] {
      pthread_mutex_lock(mutex_);
      held_ = true;
      while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pthread_mutex_unlock(mutex_);
    });
    while (!held_) std::this_thread::yield();
  }
  void Release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  pthread_mutex_t* mutex_;
  std::atomic<bool> held_{false}, release_{false};
  std::thread thread_;
};

}  // namespace

TEST_F(RemoteSend, OfflineSendersWriteNothing) {
  w->wsockOnline = 0;
  const std::string data = Pattern(854, 1);
  std::vector<int16_t> pcm(w->capChunk * 2, 1000);
  sendWebSockStatusFrame(w.get(), data.data(), 58);
  sendWebSockCatFrame(w.get(), "FA00014070000;", 14);
  sendWebSockSerParFrame(w.get(), U8(data), 31);
  sendWebSockSerSpectrFrame(w.get(), U8(data), 854);
  sendWebSockAudioFrame(w.get(), pcm.data());
  w->opusBitrate = 0;
  sendWebSockAudioFrame(w.get(), pcm.data());
  sendWebSockHebFrame(w.get(), U8(data), 8);
  sendWebSockCfgFrame(w.get(), U8(data), 18);
  EXPECT_EQ(peer.ReadAll(), "");
  EXPECT_EQ(w->wsockFramesSent, 0u);
  EXPECT_EQ(w->wsockFramesDropped, 0u);
}

// The short-form messages carry their type and the data unchanged; data over 123 bytes moves to
// the 16-bit length form so that the frame never announces a wrong length.
TEST_F(RemoteSend, ShortMessagesAndTheirLongFormBeyond123Bytes) {
  struct Case {
    const char* type;
    int length;
    std::string header;
  };
  const Case cases[] = {
      {"ST", 58, Bytes({0x82, 60})},         {"CA", 14, Bytes({0x82, 16})},
      {"PA", 31, Bytes({0x82, 33})},         {"PA", 0, Bytes({0x82, 2})},
      {"CA", 123, Bytes({0x82, 125})},       {"PA", 124, Bytes({0x82, 126, 0, 126})},
      {"ST", 200, Bytes({0x82, 126, 0, 202})}, {"PA", 1999, Bytes({0x82, 126, 0x07, 0xD1})},
  };
  for (const Case& c : cases) {
    const std::string data = Pattern(c.length, c.length);
    if (c.type == std::string("ST")) sendWebSockStatusFrame(w.get(), data.data(), c.length);
    if (c.type == std::string("CA")) sendWebSockCatFrame(w.get(), data.data(), c.length);
    if (c.type == std::string("PA")) sendWebSockSerParFrame(w.get(), U8(data), c.length);
    EXPECT_EQ(peer.ReadAll(), c.header + c.type + data) << c.type << " " << c.length;
  }
  EXPECT_EQ(w->wsockFramesSent.load(), std::size(cases));
}

// The length code of each frame in the bytes, in order.
std::vector<int> LengthCodes(const std::string& bytes) {
  std::vector<int> codes;
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const int code = static_cast<uint8_t>(bytes[at + 1]) & 0x7F;
    size_t header = 2, length = static_cast<size_t>(code);
    if (code == 126) {
      if (at + 4 > bytes.size()) break;
      length = static_cast<size_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
      header = 4;
    }
    codes.push_back(code);
    at += header + length;
  }
  EXPECT_EQ(at, bytes.size()) << "whole frames";
  return codes;
}

// Every message in the length form of each dialect: the existing client (a request completed by
// the legacy count) gets audio in the 16-bit form whatever its size and everything else as for a
// browser, which gets the shortest form of each frame. kShort: the short form, the code being the
// payload's length.
TEST_F(RemoteSend, LengthFormsOfTheExistingClientAndOfBrowsers) {
  constexpr int kShort = -1;
  int err = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  ASSERT_EQ(opus_encoder_ctl(encoder, OPUS_SET_BITRATE(30000)), OPUS_OK);
  w->opusEncoder = encoder;
  const std::string data = Pattern(1706, 8);
  std::vector<int16_t> pcm(960 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(6000 * std::sin(0.13 * static_cast<double>(i / 2)));
  const auto audio = [&](int frames, int bitrate) {
    w->capChunk = frames;
    w->opusBitrate = bitrate;
    sendWebSockAudioFrame(w.get(), pcm.data());
  };
  struct Case {
    const char* name;
    std::function<void()> send;
    std::vector<int> legacy, standard;  // the codes of the frames sent
  };
  const Case cases[] = {
      {"ST 58", [&] { sendWebSockStatusFrame(w.get(), data.data(), 58); }, {60}, {60}},
      {"CA 14", [&] { sendWebSockCatFrame(w.get(), data.data(), 14); }, {16}, {16}},
      {"PA 31", [&] { sendWebSockSerParFrame(w.get(), U8(data), 31); }, {33}, {33}},
      {"PA 124, too long for the short form", [&] { sendWebSockSerParFrame(w.get(), U8(data), 124); }, {126}, {126}},
      {"HB", [&] { sendWebSockHebFrame(w.get(), U8(data), 8); }, {18}, {18}},
      {"CF", [&] { sendWebSockCfgFrame(w.get(), U8(data), 18); }, {20}, {20}},
      {"SP 854", [&] { sendWebSockSerSpectrFrame(w.get(), U8(data), 854); }, {126, 126}, {126, 126}},
      {"SO raw, 42 bytes", [&] { audio(10, 0); }, {126}, {42}},
      {"SO Opus, 10 ms", [&] { audio(480, 30000); }, {126}, {kShort}},
      {"SO raw, 1922 bytes", [&] { audio(480, 0); }, {126}, {126}},
  };
  for (bool legacy : {true, false}) {
    PublishClientSocket(w.get(), peer.serverFd(), legacy);
    w->wsockOnline = 1;
    EXPECT_EQ(w->wsockLegacyForms.load(), legacy);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (legacy ? ", existing client" : ", browser"));
      c.send();
      const std::string bytes = peer.ReadAll();
      std::vector<int> expected = legacy ? c.legacy : c.standard;
      const std::vector<PeerFrame> frames = DecodeFrames(bytes);
      ASSERT_EQ(frames.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == kShort) {
          EXPECT_LE(frames[i].payload.size(), 125u);
          expected[i] = static_cast<int>(frames[i].payload.size());
        }
      }
      EXPECT_EQ(LengthCodes(bytes), expected);
    }
  }
  // A closed socket forgets its client's forms.
  CloseClientSocket(w.get());
  EXPECT_FALSE(w->wsockLegacyForms.load());
  w->opusEncoder = nullptr;
  opus_encoder_destroy(encoder);
}

// The server publishes the socket with the forms of the request it answered.
TEST(RemoteSendDialect, TheServerTakesTheFormsFromTheRequest) {
  constexpr const char* kPassphrase = "Atest12";
  constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
  RealClockAfter restore;
  SetBoardClockScale(0.05);
  TempBoardRoot root;
  TestWorks w;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::thread server;
  const int port = StartServerThread(w.get(), kPassphrase, &mutex, &server);
  ASSERT_NE(port, 0);
  w->opusBitrate = 0;
  w->capChunk = 10;  // 40 bytes of raw audio
  std::vector<int16_t> pcm(20, 0x0107);
  std::string raw;
  for (int i = 0; i < 20; ++i) raw += Bytes({0x07, 0x01});
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "existing client" : "browser");
    RawClient c;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_FALSE(c.Handshake(legacy ? LegacyRequest(kKey, port) : BrowserRequest(kKey, port, false)).empty());
    ASSERT_TRUE(c.SendText(kPassphrase));
    ASSERT_TRUE(WaitUntil([&] { return w->wsockOnline.load() == 1; }));
    sendWebSockAudioFrame(w.get(), pcm.data());
    ServerFrame f;
    ASSERT_TRUE(c.ReadFrameOfType("SO", &f));
    EXPECT_EQ(f.lengthCode, legacy ? 126 : 42);
    EXPECT_EQ(f.payload, "SO" + raw);
    c.Close();
    ASSERT_TRUE(WaitUntil([&] { return w->wsockOnline.load() == 0 && w->wsockFD.load() == -1; }));
  }
  w->running = 0;
  server.join();
}

TEST_F(RemoteSend, HeartbeatCarriesTheTimeOfDayAndTheClientBytes) {
  const double before = static_cast<double>(BoardWallTimeUs()) / 1e6;
  sendWebSockHebFrame(w.get(), U8(std::string("abcdefgh")), 8);
  sendWebSockHebFrame(w.get(), nullptr, 0);
  const double after = static_cast<double>(BoardWallTimeUs()) / 1e6;
  const std::string bytes = peer.ReadAll();
  ASSERT_EQ(bytes.size(), 40u);
  const std::string first = bytes.substr(0, 20), second = bytes.substr(20);
  for (const std::string& f : {first, second}) {
    EXPECT_EQ(f.substr(0, 4), Bytes({0x82, 18, 'H', 'B'}));
    const double stamp = BigEndian32(f, 4) + BigEndian32(f, 8) / 1e6;
    EXPECT_LT(BigEndian32(f, 8), 1000000u);
    EXPECT_GE(stamp, before - 1e-6);
    EXPECT_LE(stamp, after + 1e-6);
  }
  EXPECT_EQ(first.substr(12), "abcdefgh");
  EXPECT_EQ(second.substr(12), std::string(8, '\0'));
}

TEST_F(RemoteSend, ConfigurationEchoCarriesEighteenBytes) {
  const std::string body = Pattern(22, 5);  // a whole "CF" body; the first 18 bytes go back
  sendWebSockCfgFrame(w.get(), U8(body), 18);
  sendWebSockCfgFrame(w.get(), U8(body), 4);  // fewer given: zeros after them
  EXPECT_EQ(peer.ReadAll(), Bytes({0x82, 20}) + "CF" + body.substr(0, 18) + Bytes({0x82, 20}) + "CF" +
                                body.substr(0, 4) + std::string(14, '\0'));
}

TEST_F(RemoteSend, SpectrumLeavesInPiecesOf512WithZerosAfterItsEnd) {
  for (int total : {854, 1706, 512, 1}) {
    const std::string spectrum = Pattern(total, 3);
    sendWebSockSerSpectrFrame(w.get(), U8(spectrum), total);
    const std::string bytes = peer.ReadAll();
    const size_t pieces = (static_cast<size_t>(total) + 511) / 512;
    ASSERT_EQ(bytes.size(), pieces * 526) << total;
    for (size_t i = 0; i < pieces; ++i) {
      const std::string f = bytes.substr(i * 526, 526);
      EXPECT_EQ(f.substr(0, 6), Bytes({0x82, 0x7E, 0x02, 0x0A, 'S', 'P'}));
      EXPECT_EQ(BigEndian32(f, 6), static_cast<uint32_t>(total));
      EXPECT_EQ(BigEndian32(f, 10), i * 512);
      std::string expected = spectrum.substr(i * 512, 512);
      expected.resize(512, '\0');
      EXPECT_EQ(f.substr(14), expected) << total << " piece " << i;
    }
  }
  EXPECT_EQ(w->wsockFramesSent, 2u + 4u + 1u + 1u);
}

TEST_F(RemoteSend, RawAudioIsTheChunkInLittleEndianOrder) {
  w->opusBitrate = 0;
  w->capChunk = 480;
  std::vector<int16_t> pcm(960);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 67 - 32000);
  sendWebSockAudioFrame(w.get(), pcm.data());
  std::string expected = Bytes({0x82, 0x7E, 0x07, 0x82, 'S', 'O'});  // 480 * 4 + 2 = 1922
  for (int16_t s : pcm) {
    expected.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xFF));
    expected.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
  }
  EXPECT_EQ(peer.ReadAll(), expected);
}

// Opus audio, decoded with libopus's own decoder: a 1 kHz tone keeps its level and its pitch.
TEST_F(RemoteSend, OpusAudioDecodesToTheCapturedTone) {
  int err = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  ASSERT_EQ(opus_encoder_ctl(encoder, OPUS_SET_BITRATE(30000)), OPUS_OK);
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  w->opusEncoder = encoder;
  w->opusBitrate = 30000;
  w->capChunk = 480;
  constexpr int kChunks = 30;
  std::vector<double> input, output;
  for (int c = 0; c < kChunks; ++c) {
    std::vector<int16_t> pcm(960);
    for (int i = 0; i < 480; ++i) {
      const double v = 8000 * std::sin(2 * M_PI * 1000 * (c * 480 + i) / 48000.0);
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(v);
      input.push_back(v);
    }
    sendWebSockAudioFrame(w.get(), pcm.data());
  }
  const std::vector<PeerFrame> frames = peer.ReadFrames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kChunks));
  for (const PeerFrame& f : frames) {
    ASSERT_EQ(f.Type(), "SO");
    EXPECT_EQ(f.longForm, f.payload.size() > 125) << "the shortest length form";
    EXPECT_LT(f.Data().size(), 200u) << "coded, not raw";
    int16_t decoded[960 * 2];
    const int n = opus_decode(decoder, U8(f.Data()), static_cast<opus_int32>(f.Data().size()), decoded, 960, 0);
    ASSERT_EQ(n, 480);
    for (int i = 0; i < n; ++i) output.push_back(decoded[2 * i]);
  }
  // Level and pitch over the second half (past the coder's start-up).
  const auto rms = [](const std::vector<double>& v) {
    double sum = 0;
    for (size_t i = v.size() / 2; i < v.size(); ++i) sum += v[i] * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - v.size() / 2));
  };
  const auto tone = [](const std::vector<double>& v, double hz) {
    double re = 0, im = 0;
    for (size_t i = v.size() / 2; i < v.size(); ++i) {
      re += v[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / 48000);
      im += v[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000);
    }
    return std::hypot(re, im);
  };
  EXPECT_NEAR(rms(output) / rms(input), 1.0, 0.2);
  EXPECT_GT(tone(output, 1000), 20 * tone(output, 1500));
  EXPECT_GT(tone(output, 1000), 20 * tone(output, 3000));
  opus_decoder_destroy(decoder);
  opus_encoder_destroy(encoder);
  w->opusEncoder = nullptr;
}

// A chunk the coder refuses (500 frames is no Opus frame length) is reported and not sent.
TEST_F(RemoteSend, ChunkTheCoderRefusesIsReportedAndDropped) {
  int err = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  w->opusEncoder = encoder;
  w->opusBitrate = 30000;
  w->capChunk = 500;
  std::vector<int16_t> pcm(1000, 100);
  testing::internal::CaptureStderr();
  sendWebSockAudioFrame(w.get(), pcm.data());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(std::string("encode failed: ") + opus_strerror(OPUS_BAD_ARG) + "\n"), std::string::npos) << log;
  EXPECT_EQ(peer.ReadAll(), "");
  opus_encoder_destroy(encoder);
  w->opusEncoder = nullptr;
}

// While another thread holds the socket, each sender gives up after its ten attempts with its
// own message; once the socket is free the next frame goes.
TEST_F(RemoteSend, FrameIsDroppedWhileTheSocketIsHeldAndTheNextOneGoes) {
  const std::string data = Pattern(854, 9);
  std::vector<int16_t> pcm(w->capChunk * 2, 0);
  w->opusBitrate = 0;
  struct Case {
    std::function<void()> send;
    const char* message;
    size_t frames;  // frames once the socket is free
  };
  const Case cases[] = {
      {[&] { sendWebSockStatusFrame(w.get(), data.data(), 58); }, "[error] mutex cannot be locked d\n", 1},
      {[&] { sendWebSockCatFrame(w.get(), data.data(), 10); }, "[error] mutex cannot be locked e\n", 1},
      {[&] { sendWebSockSerParFrame(w.get(), U8(data), 31); }, "[error] mutex cannot be locked c\n", 1},
      {[&] { sendWebSockAudioFrame(w.get(), pcm.data()); }, "[error] mutex cannot be locked h\n", 1},
      {[&] { sendWebSockHebFrame(w.get(), U8(data), 8); }, "[error] mutex cannot be locked hebframe 16 10\n", 1},
      {[&] { sendWebSockCfgFrame(w.get(), U8(data), 18); }, "[error] mutex cannot be locked cfgframe 16 10\n", 1},
  };
  uint32_t dropped = 0;
  for (const Case& c : cases) {
    LogOpen(true);
    testing::internal::CaptureStderr();
    {
      MutexHolder holder(peer.mutex());
      holder.Hold();
      c.send();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    LogOpen(false);
    EXPECT_EQ(log, c.message);
    EXPECT_EQ(w->wsockFramesDropped, ++dropped);
    EXPECT_EQ(peer.ReadAll(), "") << c.message;
    c.send();
    EXPECT_EQ(peer.ReadFrames().size(), c.frames) << c.message;
  }
}

// A spectrum piece that cannot get the socket is skipped; the pieces after it still go. On a
// manual board clock, so that the socket is free exactly from the second piece on.
TEST_F(RemoteSend, SpectrumPieceThatCannotGetTheSocketIsSkipped) {
  const std::string spectrum = Pattern(1706, 2);
  MutexHolder holder(peer.mutex());
  holder.Hold();
  RealClockAfter restore;
  SetBoardClockManual(true);
  LogOpen(true);
  testing::internal::CaptureStderr();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    sendWebSockSerSpectrFrame(w.get(), U8(spectrum), 1706);
    done = true;
  });
  // Each wait of the sender is one step of the clock; once the first piece has given up, the
  // sender waits in the second piece's pause, and the socket is freed before it goes on.
  while (!done) {
    if (BoardClockSleepers() == 1) {
      if (w->wsockFramesDropped.load() == 1) holder.Release();
      AdvanceBoardClock(1000);
    }
    std::this_thread::yield();
  }
  sender.join();
  const std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(log, "[error] mutex cannot be locked a\n");
  EXPECT_EQ(w->wsockFramesDropped, 1u);
  std::vector<uint32_t> offsets;
  for (const PeerFrame& f : peer.ReadFrames()) offsets.push_back(BigEndian32(f.payload, 6));
  EXPECT_EQ(offsets, (std::vector<uint32_t>{512, 1024, 1536}));
}

// A client that reads nothing: the senders return, the connection is shut down once, the record
// is offline and the process gets no SIGPIPE.
TEST_F(RemoteSend, StalledClientEndsTheConnectionWithoutBlockingTheSenders) {
  const int small = 4096;
  ASSERT_EQ(setsockopt(peer.serverFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(peer.clientFd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  const std::string spectrum = Pattern(1706, 4);
  std::vector<int16_t> pcm(w->capChunk * 2, 0);
  w->opusBitrate = 0;
  LogOpen(true);
  testing::internal::CaptureStderr();
  SetBoardClockScale(0.02);  // the stall time passes in a tenth of a second
  // The senders go on until the client has taken nothing for the stall time (board time).
  const int64_t endMs = BoardNowMs() + 4 * kStalledClientMs;
  while (BoardNowMs() < endMs && w->wsockOnline.load() != 0) {
    sendWebSockSerSpectrFrame(w.get(), U8(spectrum), 1706);
    sendWebSockAudioFrame(w.get(), pcm.data());
    sendWebSockStatusFrame(w.get(), spectrum.data(), 58);
  }
  // Nothing more is written into the shut socket, also not by a control frame.
  EXPECT_FALSE(SendWebSockControlFrame(w.get(), 0x8A, nullptr, 0));
  sendWebSockHebFrame(w.get(), nullptr, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(w->wsockOnline, 0u);
  EXPECT_GT(w->wsockFramesDropped.load(), 0u) << "frames that found the socket full were dropped first";
  SetBoardClockScale(1.0);
  EXPECT_EQ(Occurrences(log, "client stalled: frame not written, connection ended"), 1u) << log;
  // What did arrive is whole frames up to the cut one, then the end of the stream.
  std::string rest;
  std::vector<PeerFrame> frames = DecodeFrames(peer.ReadAll(), &rest);
  EXPECT_FALSE(frames.empty());
  char byte;
  EXPECT_EQ(read(peer.clientFd(), &byte, 1), 0) << "the connection was shut down";
}

// A client that is slow for a while: the frames that find its socket full are dropped whole, the
// connection goes on, and once it reads again it gets whole frames and the new ones.
TEST_F(RemoteSend, SlowClientLosesFramesNotTheConnection) {
  const int small = 4096;
  ASSERT_EQ(setsockopt(peer.serverFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(peer.clientFd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  const std::string status(58, 'S');
  for (int i = 0; i < 2000 && w->wsockFramesDropped.load() < 50; ++i) sendWebSockStatusFrame(w.get(), status.data(), 58);
  EXPECT_GE(w->wsockFramesDropped.load(), 50u);
  EXPECT_EQ(w->wsockOnline.load(), 1u) << "a full socket alone does not end the connection";
  std::string rest;
  std::vector<PeerFrame> before = DecodeFrames(peer.ReadAll(), &rest);
  EXPECT_EQ(rest, "") << "only whole frames left the server";
  ASSERT_FALSE(before.empty());
  for (const PeerFrame& f : before) EXPECT_EQ(f.payload, "ST" + status);
  sendWebSockStatusFrame(w.get(), "fresh", 5);
  std::vector<PeerFrame> after = DecodeFrames(peer.ReadAll(), &rest);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].payload, "STfresh");
  EXPECT_EQ(w->wsockOnline.load(), 1u);
}

// A client that has gone: the write fails at once, without a signal that would end the process.
TEST_F(RemoteSend, VanishedClientRaisesNoSignal) {
  peer.CloseClient();
  LogOpen(true);
  testing::internal::CaptureStderr();
  sendWebSockStatusFrame(w.get(), "x", 1);
  sendWebSockStatusFrame(w.get(), "x", 1);
  const std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(w->wsockOnline, 0u);
  EXPECT_EQ(Occurrences(log, "frame not written, connection ended"), 1u) << log;
  EXPECT_NE(log.find("client write error 32"), std::string::npos) << log;
}

// Control frames go out whether or not the passphrase has been accepted.
TEST_F(RemoteSend, ControlFramesGoOutBeforeThePassphraseToo) {
  w->wsockOnline = 0;
  EXPECT_TRUE(SendWebSockControlFrame(w.get(), 0x8A, U8(std::string("ping")), 4));
  EXPECT_TRUE(SendWebSockControlFrame(w.get(), 0x88, nullptr, 0));
  EXPECT_FALSE(SendWebSockControlFrame(w.get(), 0x8A, U8(Pattern(126, 0)), 126));
  EXPECT_EQ(peer.ReadAll(), Bytes({0x8A, 4}) + "ping" + Bytes({0x88, 0}));
}

// Closing the client socket while another thread sends without pause to a client that reads
// slowly, so that the sender is mostly in the middle of a frame: the frames that arrived are
// whole, and nothing is written into a descriptor opened after the close (it may reuse the
// number). The sender marks itself online before each spectrum, as one that passed its check
// just before the close would be. The board clock runs ten times slower than real time, so that
// a reader that the machine's load holds back is not taken for a stalled client.
TEST_F(RemoteSend, NoFrameLandsAfterTheClientSocketIsClosed) {
  RealClockAfter restore;
  SetBoardClockScale(10);
  const int small = 4096;
  ASSERT_EQ(setsockopt(peer.serverFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::string spectrum = Pattern(1706, 6);
  LogOpen(true);
  testing::internal::CaptureStderr();
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      w->wsockOnline = 1;
      sendWebSockSerSpectrFrame(w.get(), U8(spectrum), 1706);
    }
  });
  std::string before;
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    for (;;) {
      std::string part = peer.ReadOnce(200);
      if (part.empty()) return;
      before += part.substr(0, 512);
      while (part.size() > 512) {  // the rest of a long read waits for the next round
        part.erase(0, 512);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        before += part.substr(0, 512);
      }
      got = before.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Generous for a loaded machine; on failure the threads are still ended before the checks.
  const bool arrived = WaitUntil([&] { return got.load() >= 526 * 40; }, 20000);
  CloseClientSocket(w.get());
  int next[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, next), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  sender.join();
  reader.join();
  EXPECT_TRUE(arrived) << got.load() << " bytes arrived";
  std::string rest;
  const std::vector<PeerFrame> frames = DecodeFrames(before, &rest);
  EXPECT_GE(frames.size(), 40u);
  for (const PeerFrame& f : frames) EXPECT_EQ(f.Type(), "SP");
  EXPECT_EQ(rest, "") << "a frame was cut";
  const std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(log.find("connection ended"), std::string::npos) << "the client was taken for stalled: " << log;
  char byte;
  EXPECT_EQ(recv(next[1], &byte, 1, MSG_DONTWAIT), -1) << "a frame landed in the new descriptor";
  EXPECT_EQ(recv(next[0], &byte, 1, MSG_DONTWAIT), -1) << "a frame landed in the new descriptor";
  close(next[0]);
  close(next[1]);
}
