// Network faults under the remote port's connections, injected through the board layer: stalled connections never hold the owner's session or the status stream, and a stall or a reset of the owner's own connection ends its session cleanly with the transmitter released; plain and TLS alike.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "frames/ws_send.h"
#include "platform/board_clock.h"
#include "platform/net_stream.h"
#include "record/works.h"
#include "remote/status_text.h"
#include "remote_client.h"
#include "test_support.h"

namespace {

constexpr const char* kPassphrase = "Atest12";
constexpr const char* kRfcKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Past the TLS handshake, the 101 answer and the first frames of a session.
constexpr uint64_t kFaultAfterBytes = 20000;

// The status stream as the supervisor sends it, on a thread of its own: one "ST" frame every 10
// board ms, counted, until stopped.
class StatusStream {
 public:
  explicit StatusStream(Works* w) : w_(w), thread_([this] { Run(); }) {}
  ~StatusStream() {
    stop_ = true;
    thread_.join();
  }
  long sent() const { return sent_.load(); }

 private:
  void Run() {
    char text[kStatusBufferSize] = {};
    memset(text, 'S', kStatusTextLength);
    while (!stop_.load()) {
      sendWebSockStatusFrame(w_, text, kStatusTextLength);
      ++sent_;
      BoardSleepMs(10);
    }
  }
  Works* w_;
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

class RemoteFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    SetBoardClockScale(0.05);
    ASSERT_EQ(pipe2(cat_, O_NONBLOCK), 0);
    w->catFD = cat_[1];
    port_ = StartServerThread(w.get(), kPassphrase, &mutex_, &server_);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    NetInjectFault({});
    w->running = 0;
    if (server_.joinable()) server_.join();
    w->catFD = 0;
    close(cat_[0]);
    close(cat_[1]);
    SetBoardClockScale(1.0);
  }
  bool tls() const { return GetParam(); }
  bool Authorise(RawClient* c, const char* from = nullptr) {
    return WaitUntil([&] {
      if (!(tls() ? c->ConnectTls(port_, from) : c->Connect(port_, from))) return false;
      if (c->Handshake(LegacyRequest(kRfcKey, port_)).empty()) return false;
      if (!c->SendText(kPassphrase)) return false;
      for (;;) {
        if (w->wsockOnline.load() == 1) return true;
        ServerFrame f;
        if (c->ReadFrame(&f, 10) && f.b0 == 0x88) return false;
        if (c->ended()) return false;
      }
    });
  }
  // What the CAT link has been sent since the last call.
  std::string CatSent() {
    std::string sent;
    char buf[256];
    for (ssize_t n; (n = read(cat_[0], buf, sizeof buf)) > 0;) sent.append(buf, static_cast<size_t>(n));
    return sent;
  }
  // The owner keys the transmitter, then its connection gets the fault while the owner goes on
  // reading everything and sending heartbeats: the server finds the fault on its writes, the
  // session ends as every session does, the transmitter is released, and the next client is let
  // in.
  void OwnerConnectionFails(NetFaultKind kind) {
    NetInjectFault({kind, kFaultAfterBytes});
    RawClient owner;
    ASSERT_TRUE(Authorise(&owner));
    ASSERT_TRUE(owner.SendBinary("CATX;"));
    ASSERT_TRUE(WaitUntil([&] { return (cat_sent_ += CatSent()).find("TX;") != std::string::npos; }));
    const uint32_t droppedBefore = w->wsockFramesDropped.load();
    {
      StatusStream status(w.get());
      std::thread reader([&] {
        for (int i = 0; !owner.ended() && i < 100000; ++i) {
          ServerFrame f;
          if (i % 10 == 0) owner.SendBinary("HB00000000");
          owner.ReadFrame(&f, 20);
        }
      });
      EXPECT_TRUE(WaitUntil([&] { return w->wsockSession.load() == 0; }, 20000));
      reader.join();
      // The stream went on through the fault and after the end of the session.
      long atEnd = status.sent();
      ASSERT_TRUE(WaitUntil([&] { return status.sent() > atEnd + 10; }));
    }
    EXPECT_TRUE(owner.ended()) << "the server ended the broken connection";
    EXPECT_GT(w->wsockFramesDropped.load(), droppedBefore) << "the fault was found on a frame's write";
    cat_sent_ += CatSent();
    EXPECT_NE(cat_sent_.find("TX;CI0;RX;"), std::string::npos) << cat_sent_;
    RawClient next;
    ASSERT_TRUE(Authorise(&next));
    ServerFrame f;
    ASSERT_TRUE(next.SendBinary("HB12345678"));
    EXPECT_TRUE(next.ReadFrameOfType("HB", &f));
  }

  TempBoardRoot root_;
  TestWorks w;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  std::thread server_;
  int port_ = 0;
  int cat_[2] = {-1, -1};
  std::string cat_sent_;
};

// Connections that stall from their first byte (plain or TLS, as the owner's) hold their slot
// until the login deadline, and nothing else: the owner's heartbeats and the status stream go on.
TEST_P(RemoteFaults, StalledConnectionsNeverHoldTheOwnerOrTheStatusStream) {
  RawClient owner;
  ASSERT_TRUE(Authorise(&owner));
  StatusStream status(w.get());
  RawClient stalled[3];
  NetInjectFault({NetFaultKind::Stall, 0}, 3);
  for (RawClient& c : stalled) {
    ASSERT_TRUE(c.Connect(port_, "127.0.0.2"));
    // A TLS client's hello, or a plain request: neither is ever read.
    ASSERT_TRUE(c.SendRaw(tls() ? std::string("\x16\x03\x01\x00\x05hello", 10) : LegacyRequest(kRfcKey, port_)));
  }
  int heartbeats = 0, statusFrames = 0;
  long sentBefore = status.sent();
  while (!stalled[0].ended() || !stalled[1].ended() || !stalled[2].ended()) {
    ServerFrame f;
    ASSERT_TRUE(owner.SendBinary("HB12345678"));
    ASSERT_TRUE(owner.ReadFrameOfType("HB", &f, 5000));
    ++heartbeats;
    if (owner.ReadFrameOfType("ST", &f, 5000)) ++statusFrames;
    for (RawClient& c : stalled) c.WaitEnd(5);
  }
  EXPECT_GT(heartbeats, 0);
  EXPECT_GT(statusFrames, 0);
  EXPECT_GT(status.sent(), sentBefore);
  EXPECT_EQ(w->wsockOnline.load(), 1u);
}

TEST_P(RemoteFaults, AStalledOwnerIsLetGoWithTheTransmitterReleased) { OwnerConnectionFails(NetFaultKind::Stall); }

TEST_P(RemoteFaults, AResetMidStreamEndsTheSessionWithTheTransmitterReleased) {
  OwnerConnectionFails(NetFaultKind::Reset);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, RemoteFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Tls" : "Plain"; });

}  // namespace
