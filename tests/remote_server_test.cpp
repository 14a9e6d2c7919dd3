// The remote server thread in this process, against raw-socket clients: handshakes, the passphrase and its delays, the message table, abuse of the frame reader, silent, stalled and many clients.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "frames/ws_send.h"
#include "remote/login_backoff.h"
#include "remote/ws_frame.h"
#include "remote/ws_server.h"
#include "remote/status_text.h"
#include "remote_client.h"
#include "test_support.h"

namespace {

constexpr const char* kPassphrase = "Atest12";
constexpr const char* kRfcKey = "dGhlIHNhbXBsZSBub25jZQ==";

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

std::string Body(const ServerFrame& f) { return f.payload.substr(2); }

// The server thread on an ephemeral loopback port of a test board root, its clock at a scale
// that makes its seconds short.
class RemoteServer : public ::testing::Test {
 protected:
  void Start(double clockScale = 0.05, const char* passphrase = kPassphrase) {
    SetBoardClockScale(clockScale);
    port_ = StartServerThread(w.get(), passphrase, &mutex_, &server_);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    w->running = 0;
    if (server_.joinable()) server_.join();
    SetBoardClockScale(1.0);
  }
  // A client of the existing dialect, through the handshake and the passphrase. While the
  // session before is still ending the server refuses it as in use: it connects again.
  bool Authorise(RawClient* c, const char* from = nullptr) {
    return WaitUntil([&] {
      if (!c->Connect(port_, from)) return false;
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
  // The close frame a refused client gets: its status code and reason ("" and 0 when none came).
  static uint16_t Refusal(RawClient* c, std::string* reason) {
    ServerFrame f;
    reason->clear();
    if (!c->ReadFrame(&f, 5000) || f.b0 != 0x88 || f.payload.size() < 2) return 0;
    *reason = f.payload.substr(2);
    return static_cast<uint16_t>(static_cast<uint8_t>(f.payload[0]) << 8 | static_cast<uint8_t>(f.payload[1]));
  }
  // What the CAT pipe's reading end holds now.
  static std::string Drained(int fd) {
    std::string sent;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) sent.append(buf, static_cast<size_t>(n));
    return sent;
  }

  TempBoardRoot root_;
  TestWorks w;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  std::thread server_;
  int port_ = 0;
};

TEST_F(RemoteServer, AnswersTheExistingClientAndBrowsers) {
  Start();
  struct Case {
    const char* name;
    std::string request;
    bool protocolLine;
  };
  const Case cases[] = {
      {"existing client", LegacyRequest(kRfcKey, 0), true},
      {"browser, no protocol", BrowserRequest(kRfcKey, 0, false), false},
      {"browser with a protocol", BrowserRequest(kRfcKey, 0, true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client;
    ASSERT_TRUE(client.Connect(port_));
    std::string answer = client.Handshake(c.request);
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Sec-WebSocket-Protocol: chat\r\n") != std::string::npos, c.protocolLine) << answer;
    client.Close();
    // The server goes back to listening: the next case connects.
    ASSERT_TRUE(WaitUntil([this] { return w->wsockFD.load() == -1 || w->wsockOnline.load() == 0; }));
  }
}

TEST_F(RemoteServer, AuthorisedClientWorksTheStation) {
  Start();
  int cat[2], ext[2];
  ASSERT_EQ(pipe2(cat, O_NONBLOCK), 0);
  ASSERT_EQ(pipe2(ext, O_NONBLOCK), 0);
  w->catFD = cat[1];
  w->serFD = ext[1];
  RawClient c;
  ASSERT_TRUE(Authorise(&c));

  // An amplifier command: the second antenna; number 0 changes nothing.
  ASSERT_TRUE(c.SendBinary("STZUNAAN2"));
  EXPECT_TRUE(WaitUntil([this] { return w->antenna.load() == 1; }));
  ASSERT_TRUE(c.SendBinary("STZUNAAN0"));
  ASSERT_TRUE(c.SendBinary("HB12345678"));
  ServerFrame f;
  ASSERT_TRUE(c.ReadFrameOfType("HB", &f));
  EXPECT_EQ(f.payload.size(), 18u);
  EXPECT_EQ(f.payload.substr(10), "12345678");
  EXPECT_EQ(w->antenna.load(), 1);

  // Heartbeats and commands also come masked, as a browser sends them.
  ASSERT_TRUE(c.SendBinary("STZUNAAN3", true));
  EXPECT_TRUE(WaitUntil([this] { return w->antenna.load() == 2; }));

  // Transceiver CAT text goes to the CAT link, unless it begins with "XX;".
  ASSERT_TRUE(c.SendBinary("CAXX;FA;"));
  ASSERT_TRUE(c.SendBinary("CAFA00007100000;"));
  // Text for the EXT IO link.
  ASSERT_TRUE(c.SendBinary("SCZZ1234;"));
  ASSERT_TRUE(c.SendBinary("HB00000000"));
  ASSERT_TRUE(c.ReadFrameOfType("HB", &f));
  char buf[256] = {};
  ssize_t n = read(cat[0], buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "FA00007100000;");
  memset(buf, 0, sizeof buf);
  n = read(ext[0], buf, sizeof buf - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ZZ1234;");

  // CW keying: the event at the last slot, and the index wraps to 0.
  w->cwQueueIn = kCwQueueSize - 1;
  ASSERT_TRUE(c.SendBinary(std::string("CW") + std::string("\x00\x00\x01\x02\x00\x00\x00\x05", 8) + "T"));
  EXPECT_TRUE(WaitUntil([this] { return w->cwQueueIn.load() == 0; }));
  EXPECT_EQ(w->cwQueue[kCwQueueSize - 1].event, 'T');
  EXPECT_EQ(w->cwQueue[kCwQueueSize - 1].clientSec, 0x0102u);
  EXPECT_EQ(w->cwQueue[kCwQueueSize - 1].clientUsec, 5u);

  // Audio configuration: raw PCM to the client, 10 ms capture, a 40 ms playback chunk that is
  // longer than a ring slot (held at 20 ms), 3 chunks buffered; the echo shows what is in force.
  std::string cf = "CF";
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  cf += std::string("xy") + be32(0) + be32(0) + be32(10000) + be32(40000) + be32(3);
  ASSERT_TRUE(c.SendBinary(cf));
  ASSERT_TRUE(c.ReadFrameOfType("CF", &f));
  EXPECT_EQ(f.payload.size(), 20u);
  EXPECT_EQ(Body(f), std::string("xy") + be32(0) + be32(0) + be32(10000) + be32(20000));
  EXPECT_EQ(w->capChunk.load(), 480);
  EXPECT_EQ(w->playChunk.load(), 960);
  EXPECT_EQ(w->bufferChunks.load(), 3);
  EXPECT_EQ(w->opusBitrate.load(), 0);

  c.Close();
  // The end of the session releases the key (here, with no CW thread, the server does) and sends
  // the transceiver back to receive.
  std::string sent;
  EXPECT_TRUE(WaitUntil([&] { return (sent += Drained(cat[0])) == "CI0;RX;"; })) << sent;
  w->catFD = 0;
  w->serFD = -1;
  for (int fd : {cat[0], cat[1], ext[0], ext[1]}) close(fd);
}

// A pipe put on descriptor 0 for a test's lifetime: whatever is written to descriptor 0 can be
// read from it.
struct PipeOnDescriptor0 {
  PipeOnDescriptor0() {
    saved = dup(0);
    if (pipe2(ends, O_NONBLOCK) != 0 || dup2(ends[1], 0) != 0) ADD_FAILURE() << "no pipe on descriptor 0";
  }
  ~PipeOnDescriptor0() {
    if (saved >= 0) dup2(saved, 0);
    for (int fd : {saved, ends[0], ends[1]})
      if (fd >= 0) close(fd);
  }
  std::string Written() {
    char buf[256];
    ssize_t n = read(ends[0], buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  int saved = -1;
  int ends[2] = {-1, -1};
};

// The EXT IO link was never opened: text for it goes nowhere (descriptor 0 is not the link), and
// the failed write ends the connection.
TEST_F(RemoteServer, TextForTheExtIoLinkNeverOpenedIsWrittenNowhere) {
  PipeOnDescriptor0 zero;
  EXPECT_EQ(w->serFD.load(), -1) << "closed from the start";
  Start();
  for (const char* message : {"SCZZ1234;", "PATQ0100;"}) {
    SCOPED_TRACE(message);
    RawClient c;
    ASSERT_TRUE(Authorise(&c));
    ASSERT_TRUE(c.SendBinary(message));
    EXPECT_TRUE(c.WaitEnd(5000));
    ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 0; }));
  }
  EXPECT_EQ(zero.Written(), "");
}

TEST_F(RemoteServer, NothingActsBeforeThePassphrase) {
  Start();
  RawClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_FALSE(c.Handshake(LegacyRequest(kRfcKey, port_)).empty());
  w->antenna = 0;
  ASSERT_TRUE(c.SendBinary("STZUNAAN3"));
  ASSERT_TRUE(c.SendBinary("HB12345678"));
  ASSERT_TRUE(c.SendText(kPassphrase));
  ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }));
  ASSERT_TRUE(c.SendBinary("HBabcdefgh"));
  ServerFrame f;
  ASSERT_TRUE(c.ReadFrame(&f));  // the first frame is the answer to the heartbeat after the passphrase
  EXPECT_EQ(f.payload.substr(10), "abcdefgh");
  EXPECT_EQ(w->antenna.load(), 0);
}

// A guess is looked at only once the guessing address has waited; the wait doubles. Nothing of
// it reaches the transceiver: a login that fails never sends "RX;", so a local operator's
// transmission goes on.
TEST_F(RemoteServer, WrongPassphrasesAreRefusedWithGrowingDelays) {
  LogOpen(true);
  testing::internal::CaptureStderr();
  Start(0.02);
  int cat[2];
  ASSERT_EQ(pipe2(cat, O_NONBLOCK), 0);
  w->catFD = cat[1];
  // The supervisor's stand-in: status frames all the time.
  std::atomic<bool> stop{false};
  std::thread supervisor([&] {
    char text[kStatusBufferSize] = {};
    memset(text, 'S', kStatusTextLength);
    while (!stop) {
      sendWebSockStatusFrame(w.get(), text, kStatusTextLength);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // One guess: true when it was looked at (refused as wrong); false when it came while the session
  // before still ended.
  auto guess = [&](const char* text) {
    RawClient c;
    EXPECT_TRUE(c.Connect(port_));
    EXPECT_FALSE(c.Handshake(LegacyRequest(kRfcKey, port_), 20000).empty());
    c.SendText(text);
    std::string reason;
    uint16_t code = Refusal(&c, &reason);
    EXPECT_TRUE(c.WaitEnd(5000));
    if (code == kCloseTryAgainLater) return false;
    EXPECT_EQ(code, kClosePolicyViolation) << reason;
    EXPECT_EQ(reason, "Wrong passphrase");
    return true;
  };
  // Each guess at once after the one before is held until the address's wait has passed.
  const int64_t waits[] = {0, kFirstAuthDelayMs, 2 * kFirstAuthDelayMs, 4 * kFirstAuthDelayMs};
  const char* const texts[] = {"Atest1", "Atest123", "atest12", ""};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(texts[i]);
    int64_t start = BoardNowMs();
    EXPECT_TRUE(guess(texts[i]));
    EXPECT_GE(BoardNowMs() - start, waits[i] / 2);
  }
  RawClient good;
  ASSERT_TRUE(WaitUntil([&] {
    good.Connect(port_);
    good.Handshake(LegacyRequest(kRfcKey, port_), 30000);
    good.SendText(kPassphrase);
    ServerFrame f;
    return good.ReadFrameOfType("ST", &f, 2000);
  }, 30000));
  good.Close();
  // A failure after the success starts from the first delay again.
  EXPECT_TRUE(WaitUntil([&] { return guess("nope"); }, 20000));

  stop = true;
  supervisor.join();
  w->running = 0;
  server_.join();
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  size_t at = 0;
  for (const char* delay : {"in 1000 ms", "in 2000 ms", "in 4000 ms", "in 8000 ms", "in 1000 ms"}) {
    at = log.find(std::string("Wrong passphrase from 127.0.0.1: next login from that address accepted ") + delay, at);
    EXPECT_NE(at, std::string::npos) << delay;
    if (at == std::string::npos) break;
    ++at;
  }
  EXPECT_EQ(log.find(kPassphrase), std::string::npos) << "the passphrase never shows in the log";
  // Only the good client's session ended with the key released and "RX;".
  EXPECT_EQ(Drained(cat[0]), "CI0;RX;");
  w->catFD = 0;
  close(cat[0]);
  close(cat[1]);
}

// A stranger guessing from another address delays neither the owner's login nor the page.
TEST_F(RemoteServer, AGuessingAddressDelaysOnlyItself) {
  mkdir(root_.Real("/opt/Vexmor").c_str(), 0755);
  mkdir(root_.Real("/opt/Vexmor/www").c_str(), 0755);
  root_.WriteFile("/opt/Vexmor/www/index.html", "<!doctype html><title>client</title>");
  Start(0.2);
  for (int i = 0; i < 3; ++i) {
    RawClient stranger;
    ASSERT_TRUE(stranger.Connect(port_, "127.0.0.2"));
    ASSERT_FALSE(stranger.Handshake(LegacyRequest(kRfcKey, port_)).empty());
    stranger.SendText("guess");
    EXPECT_TRUE(stranger.WaitEnd(10000));
  }
  // The stranger's next guess waits 4 s of board time; a second one beside it is refused at once.
  RawClient held, beside;
  ASSERT_TRUE(held.Connect(port_, "127.0.0.2"));
  ASSERT_FALSE(held.Handshake(LegacyRequest(kRfcKey, port_)).empty());
  held.SendText("guess");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(beside.Connect(port_, "127.0.0.2"));
  ASSERT_FALSE(beside.Handshake(LegacyRequest(kRfcKey, port_)).empty());
  std::string reason;
  EXPECT_EQ(Refusal(&beside, &reason), kClosePolicyViolation);
  EXPECT_EQ(reason.rfind("Wrong passphrase from this address: try again in ", 0), 0u) << reason;
  // Meanwhile the page's files and the owner at another address are served at once.
  RawClient page;
  ASSERT_TRUE(page.Connect(port_, "127.0.0.2"));
  std::string answer = page.Handshake("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  RawClient owner;
  int64_t before = BoardNowMs();
  ASSERT_TRUE(Authorise(&owner));
  // (A wait shared by every address would hold the owner for the stranger's 4 s.)
  EXPECT_LT(BoardNowMs() - before, 3 * kFirstAuthDelayMs) << "the owner waited for the stranger's delay";
}

// A peer that finishes the handshake and then never gives the passphrase, or that trickles its
// request, is let go at the login deadline; it gets no pong, and the owner logs in meanwhile.
TEST_F(RemoteServer, APeerThatNeverLogsInIsLetGoAtTheDeadline) {
  Start(0.2);
  struct Case {
    const char* name;
    bool handshake;       // the request is sent whole first
    std::string repeat;   // then this, every second of board time
  };
  const Case cases[] = {
      {"pings", true, ClientFrameBytes(0x89, "ping", true)},
      {"empty binary frames", true, ClientFrameBytes(0x82, "", false)},
      {"heartbeats", true, ClientFrameBytes(0x82, "HB12345678", false)},
      {"request lines one by one", false, "X-Filler: 1\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient hostile;
    ASSERT_TRUE(hostile.Connect(port_, "127.0.0.2"));
    int64_t start = BoardNowMs();
    if (k.handshake) {
      ASSERT_FALSE(hostile.Handshake(LegacyRequest(kRfcKey, port_)).empty());
    } else {
      hostile.SendRaw("GET / HTTP/1.1\r\nUpgrade: websocket\r\n");
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      while (!stop && hostile.SendRaw(k.repeat)) BoardSleepMs(1000);
    });
    RawClient owner;
    EXPECT_TRUE(Authorise(&owner));
    bool pong = false;
    ServerFrame f;
    while (hostile.ReadFrame(&f, 200)) pong = pong || f.b0 == 0x8A;
    EXPECT_TRUE(hostile.WaitEnd(30000));
    int64_t held = BoardNowMs() - start;
    stop = true;
    trickle.join();
    EXPECT_FALSE(pong);
    EXPECT_LT(held, 2 * kLoginDeadlineMs) << "held the connection for " << held << " ms of board time";
    owner.Close();
  }
}

// A passphrase in fragments logs in as a whole one does; a text that is not UTF-8 and a fragment
// out of order end the connection with the close code that says so, before and after the login.
TEST_F(RemoteServer, FragmentsMakeOneMessageAndBrokenOnesAreClosedWithTheirCode) {
  Start();
  {
    RawClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_FALSE(c.Handshake(LegacyRequest(kRfcKey, port_)).empty());
    std::string phrase = kPassphrase;
    ASSERT_TRUE(c.SendRaw(ClientFrameBytes(0x01, phrase.substr(0, 3), true) + ClientFrameBytes(0x89, "p", true) +
                          ClientFrameBytes(0x00, phrase.substr(3, 2), true) +
                          ClientFrameBytes(0x80, phrase.substr(5), true)));
    ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 1; }));
    ASSERT_TRUE(c.SendRaw(ClientFrameBytes(0x02, "HB1234", true) + ClientFrameBytes(0x80, "5678", true)));
    ServerFrame f;
    ASSERT_TRUE(c.ReadFrameOfType("HB", &f));
    EXPECT_EQ(f.payload.substr(10), "12345678");
  }
  ASSERT_TRUE(WaitUntil([this] { return w->wsockSession.load() == 0; }));
  struct Case {
    const char* name;
    bool loggedIn;
    std::string bytes;
    uint16_t code;
  };
  const Case cases[] = {
      {"passphrase not UTF-8", false, ClientFrameBytes(0x81, "Ates\xff", true), kCloseInvalidText},
      {"continuation first", false, ClientFrameBytes(0x80, kPassphrase, true), kCloseProtocolError},
      {"text not UTF-8", true, ClientFrameBytes(0x81, "XY\xc0\xaf", true), kCloseInvalidText},
      {"message inside a message", true, ClientFrameBytes(0x02, "HB", true) + ClientFrameBytes(0x02, "HB", true),
       kCloseProtocolError},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c;
    if (k.loggedIn) {
      ASSERT_TRUE(Authorise(&c));
    } else {
      ASSERT_TRUE(c.Connect(port_));
      ASSERT_FALSE(c.Handshake(LegacyRequest(kRfcKey, port_)).empty());
    }
    ASSERT_TRUE(c.SendRaw(k.bytes));
    std::string reason;
    EXPECT_EQ(Refusal(&c, &reason), k.code);
    EXPECT_TRUE(c.WaitEnd(5000));
    ASSERT_TRUE(WaitUntil([this] { return w->wsockSession.load() == 0; }));
  }
}

// A second client while one is online gets at once a close frame that says who holds the
// station; the session goes on.
TEST_F(RemoteServer, ASecondClientIsRefusedAtOnceWithWhoHoldsTheStation) {
  Start();
  RawClient owner;
  ASSERT_TRUE(Authorise(&owner));
  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(from);
    RawClient second;
    ASSERT_TRUE(second.Connect(port_, from));
    ASSERT_FALSE(second.Handshake(BrowserRequest(kRfcKey, port_, false)).empty());
    std::string reason;
    EXPECT_EQ(Refusal(&second, &reason), kCloseTryAgainLater);
    EXPECT_EQ(reason.rfind("The station is in use by 127.0.0.1 since ", 0), 0u) << reason;
    EXPECT_TRUE(second.WaitEnd(5000));
  }
  ASSERT_TRUE(owner.SendBinary("HB12345678"));
  ServerFrame f;
  EXPECT_TRUE(owner.ReadFrameOfType("HB", &f));
  EXPECT_EQ(w->wsockOnline.load(), 1u);
}

TEST_F(RemoteServer, AnEmptyPassphraseIsReplacedAndNeverLetsAnyoneIn) {
  Start(0.05, "");
  ASSERT_TRUE(WaitUntil([this] { return w->Passphrase[0] != '\0'; }));
  std::string phrase = w->Passphrase;
  EXPECT_EQ(phrase.size(), 7u);
  EXPECT_EQ(phrase[0], 'A');
  EXPECT_NE(root_.ReadFile("/opt/set/setup.txt").find("Passphrase: " + phrase), std::string::npos);
  RawClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_FALSE(c.Handshake(LegacyRequest(kRfcKey, port_)).empty());
  ASSERT_TRUE(c.SendText(""));
  EXPECT_TRUE(c.WaitEnd(5000));
  EXPECT_EQ(w->wsockOnline.load(), 0u);
}

// Frames that the existing client never sends: each case is followed by a heartbeat that must
// (or must not) be answered.
TEST_F(RemoteServer, SurvivesFramesItCannotUse) {
  Start();
  struct Case {
    const char* name;
    std::string bytes;
    bool connectionGoesOn;
  };
  std::string big(2000, 'x');
  std::string huge(70000, 'y');
  const Case cases[] = {
      {"binary frame longer than the buffer", ClientFrameBytes(0x82, "SO" + big, false), true},
      {"masked text frame longer than the buffer", ClientFrameBytes(0x81, big, true), true},
      {"64-bit length within the bound", ClientFrameBytes(0x82, "SO" + huge, false), true},
      {"unknown type", ClientFrameBytes(0x82, "QQ1234", false), true},
      {"unknown opcode", ClientFrameBytes(0x83, "abc", false), true},
      {"empty binary frame", ClientFrameBytes(0x82, "", false), true},
      {"one byte binary frame", ClientFrameBytes(0x82, "S", false), true},
      {"short CW body", ClientFrameBytes(0x82, "CW12", false), true},
      {"short CF body", ClientFrameBytes(0x82, "CF12", false), true},
      {"64-bit length beyond the bound", std::string("\x82\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10), false},
      {"largest 64-bit length", std::string("\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xff", 10), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c;
    ASSERT_TRUE(Authorise(&c));
    ASSERT_TRUE(c.SendRaw(k.bytes));
    c.SendBinary("HB12345678");
    ServerFrame f;
    bool answered = c.ReadFrameOfType("HB", &f, 3000);
    EXPECT_EQ(answered, k.connectionGoesOn);
    if (!k.connectionGoesOn) {
      EXPECT_TRUE(c.WaitEnd(3000));
    }
    c.Close();
    ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 0; }));
  }
}

TEST_F(RemoteServer, PingIsAnsweredAndCloseEndsTheConnection) {
  Start();
  RawClient c;
  ASSERT_TRUE(Authorise(&c));
  ASSERT_TRUE(c.SendRaw(ClientFrameBytes(0x89, "are you there", true)));
  ServerFrame f;
  ASSERT_TRUE(c.ReadFrame(&f));
  EXPECT_EQ(f.b0, 0x8A);
  EXPECT_EQ(f.payload, "are you there");
  ASSERT_TRUE(c.SendRaw(ClientFrameBytes(0x88, std::string("\x03\xe8", 2), true)));
  ASSERT_TRUE(c.ReadFrame(&f));
  EXPECT_EQ(f.b0, 0x88);
  EXPECT_EQ(f.payload, std::string("\x03\xe8", 2));
  EXPECT_TRUE(c.WaitEnd(3000));
  // A new client is served.
  RawClient next;
  EXPECT_TRUE(Authorise(&next));
}

TEST_F(RemoteServer, TruncatedFramesAndSilenceEndTheConnectionOnly) {
  Start();
  int cat[2];
  ASSERT_EQ(pipe2(cat, O_NONBLOCK), 0);
  w->catFD = cat[1];
  {
    RawClient c;
    ASSERT_TRUE(Authorise(&c));
    std::string frame = ClientFrameBytes(0x82, "ST" + std::string(100, 'Z'), false);
    ASSERT_TRUE(c.SendRaw(frame.substr(0, 40)));
  }
  ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 0; }));
  // A silent client loses its connection after the read time-out; the transceiver is sent
  // back to receive each time.
  RawClient silent;
  ASSERT_TRUE(Authorise(&silent));
  EXPECT_TRUE(silent.WaitEnd(10000));
  std::string sent;
  char buf[64];
  EXPECT_TRUE(WaitUntil([&] {
    ssize_t n = read(cat[0], buf, sizeof buf);
    if (n > 0) sent.append(buf, static_cast<size_t>(n));
    return sent == "CI0;RX;CI0;RX;";
  }));
  EXPECT_EQ(sent, "CI0;RX;CI0;RX;");
  RawClient next;
  EXPECT_TRUE(Authorise(&next));
  w->catFD = 0;
  close(cat[0]);
  close(cat[1]);
}

// A client that stops reading: the senders go on returning, the server ends that connection
// and serves the next client.
TEST_F(RemoteServer, AStalledClientIsLetGo) {
  Start();
  RawClient c;
  int small = 4096;
  ASSERT_TRUE(Authorise(&c));
  setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  char text[kStatusBufferSize] = {};
  memset(text, 'S', kStatusTextLength);
  uint8_t spectrum[1706] = {};
  // Frames that find the socket full are dropped; after the stall time the client is let go.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (w->wsockOnline.load() == 1 && std::chrono::steady_clock::now() < end) {
    sendWebSockStatusFrame(w.get(), text, kStatusTextLength);
    sendWebSockSerSpectrFrame(w.get(), spectrum, sizeof spectrum);
  }
  EXPECT_EQ(w->wsockOnline.load(), 0u) << "the connection of a client that reads nothing ends";
  RawClient next;
  EXPECT_TRUE(Authorise(&next));
  ServerFrame f;
  sendWebSockStatusFrame(w.get(), text, kStatusTextLength);
  ASSERT_TRUE(next.ReadFrameOfType("ST", &f));
  EXPECT_EQ(Body(f), std::string(kStatusTextLength, 'S'));
}

TEST_F(RemoteServer, AThousandConnectionsLeaveNothingOpen) {
  Start(0.001);
  RawClient warm;
  ASSERT_TRUE(Authorise(&warm));
  warm.Close();
  ASSERT_TRUE(WaitUntil([this] { return w->wsockOnline.load() == 0; }));
  int before = OpenDescriptors();
  // One after the other, each seen to its end by the server: half of them go before a word,
  // half after the first request line.
  for (int i = 0; i < 1000; ++i) {
    RawClient c;
    ASSERT_TRUE(c.Connect(port_)) << i;
    if (i % 2 == 1) c.SendRaw("GET / HTTP/1.1\r\n");
    shutdown(c.fd(), SHUT_WR);
    ASSERT_TRUE(c.WaitEnd(10000)) << i;
  }
  RawClient last;
  ASSERT_TRUE(WaitUntil([&] { return Authorise(&last); }, 60000));
  last.Close();
  EXPECT_TRUE(WaitUntil([&] { return w->wsockOnline.load() == 0 && OpenDescriptors() == before; }, 10000))
      << OpenDescriptors() << " descriptors open, " << before << " before";
}

}  // namespace
