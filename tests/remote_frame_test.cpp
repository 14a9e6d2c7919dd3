// Frames from the remote client read through a real socket pair and from memory: length forms, masking, frames read past or refused, truncation, time-outs, shutdown and bytes that come one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/board_clock.h"
#include "platform/log.h"
#include "test_support.h"
#include "remote/ws_frame.h"
#include "remote/ws_handshake.h"
#include "remote/ws_stream.h"

namespace {

using Bytes = std::string;

constexpr uint8_t kKey[4] = {0x37, 0xFA, 0x21, 0x3D};

enum class LengthForm { Short, Sixteen, SixtyFour };

// A client frame as a peer writes it: header, extended length, optional key, payload masked with
// it. The length written may differ from the payload's (a frame announced longer than it is).
Bytes Frame(uint8_t b0, const Bytes& payload, bool maskBit, bool withKey, LengthForm form,
            uint64_t announced) {
  Bytes out;
  out += static_cast<char>(b0);
  uint8_t b1 = maskBit ? 0x80 : 0;
  if (form == LengthForm::Short) {
    out += static_cast<char>(b1 | static_cast<uint8_t>(announced));
  } else {
    int bytes = form == LengthForm::Sixteen ? 2 : 8;
    out += static_cast<char>(b1 | (form == LengthForm::Sixteen ? 126 : 127));
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((announced >> (8 * i)) & 0xFF);
  }
  if (withKey) out.append(reinterpret_cast<const char*>(kKey), 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    out += static_cast<char>(withKey ? payload[i] ^ kKey[i % 4] : payload[i]);
  }
  return out;
}

Bytes Frame(uint8_t b0, const Bytes& payload, bool masked, LengthForm form) {
  return Frame(b0, payload, masked, masked, form, payload.size());
}

Bytes Pattern(size_t n, char first = 'a') {
  Bytes out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(first + i % 26);
  return out;
}

// The frame every case is followed by: it must read whole after the case's frame.
const Bytes kNextPayload = "HB\x01\x02\x03\x04\x05\x06\x07\x08";
const Bytes kNext = Frame(0x82, kNextPayload, false, LengthForm::Short);

// The receive buffer between two guard zones that nothing may touch.
struct GuardedBuffer {
  static constexpr size_t kGuard = 64;
  uint8_t bytes[kGuard + kReceiveBufferSize + kGuard];
  GuardedBuffer() { memset(bytes, 0xA5, sizeof bytes); }
  uint8_t* buffer() { return bytes + kGuard; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes[i] != 0xA5 || bytes[kGuard + kReceiveBufferSize + i] != 0xA5) return false;
    }
    return true;
  }
};

struct FrameCase {
  const char* name;
  Bytes wire;
  FrameResult result;
  int lengthCode;
  uint64_t length;
  bool masked;
  Bytes payload;  // for Ok
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

const Bytes k600 = "SO" + Pattern(598);

const FrameCase kCases[] = {
    {"binary unmasked", kNext, FrameResult::Ok, 10, 10, false, kNextPayload},
    {"binary masked", Frame(0x82, "ST" + Pattern(40), true, LengthForm::Short), FrameResult::Ok, 42, 42, true,
     "ST" + Pattern(40)},
    {"text masked", Frame(0x81, "secret", true, LengthForm::Short), FrameResult::Ok, 6, 6, true, "secret"},
    // The legacy client's text frames carry a key without the mask bit.
    {"text with key, no mask bit", Frame(0x81, "secret", false, true, LengthForm::Short, 6), FrameResult::Ok, 6, 6,
     true, "secret"},
    {"empty text", Frame(0x81, "", true, LengthForm::Short), FrameResult::Ok, 0, 0, true, ""},
    {"longest short form masked", Frame(0x82, Pattern(125), true, LengthForm::Short), FrameResult::Ok, 125, 125, true,
     Pattern(125)},
    {"client SO frame of 600 bytes", Frame(0x82, k600, false, LengthForm::Sixteen), FrameResult::Ok, 126, 600, false,
     k600},
    {"16-bit masked", Frame(0x82, k600, true, LengthForm::Sixteen), FrameResult::Ok, 126, 600, true, k600},
    // 2 + 2 (+ 4) + payload + the zero = 1024.
    {"16-bit unmasked filling the buffer", Frame(0x82, Pattern(1019), false, LengthForm::Sixteen), FrameResult::Ok,
     126, 1019, false, Pattern(1019)},
    {"16-bit masked filling the buffer", Frame(0x82, Pattern(1015), true, LengthForm::Sixteen), FrameResult::Ok, 126,
     1015, true, Pattern(1015)},
    {"16-bit unmasked one byte over", Frame(0x82, Pattern(1020), false, LengthForm::Sixteen), FrameResult::Dropped,
     126, 1020, false, ""},
    {"16-bit masked one byte over", Frame(0x82, Pattern(1016), true, LengthForm::Sixteen), FrameResult::Dropped, 126,
     1016, false, ""},
    {"oversized 2000 bytes", Frame(0x82, Pattern(2000), true, LengthForm::Sixteen), FrameResult::Dropped, 126, 2000,
     false, ""},
    {"64-bit small", Frame(0x82, "HB12345678", true, LengthForm::SixtyFour), FrameResult::Ok, 127, 10, true,
     "HB12345678"},
    {"64-bit masked filling the buffer", Frame(0x82, Pattern(1009), true, LengthForm::SixtyFour), FrameResult::Ok, 127,
     1009, true, Pattern(1009)},
    {"64-bit within the bound", Frame(0x82, Pattern(5000), false, LengthForm::SixtyFour), FrameResult::Dropped, 127,
     5000, false, ""},
    {"16-bit longest", Frame(0x82, Pattern(65535), true, LengthForm::Sixteen), FrameResult::Dropped, 126, 65535, false,
     ""},
    {"64-bit at the bound", Frame(0x82, Pattern(kDropFrameBound), true, LengthForm::SixtyFour), FrameResult::Dropped,
     127, kDropFrameBound, false, ""},
    {"64-bit one byte beyond the bound", Frame(0x82, "", true, true, LengthForm::SixtyFour, kDropFrameBound + 1),
     FrameResult::TooLong, 127, kDropFrameBound + 1, false, ""},
    {"64-bit 2^40", Frame(0x82, "", true, true, LengthForm::SixtyFour, uint64_t{1} << 40), FrameResult::TooLong, 127,
     uint64_t{1} << 40, false, ""},
    {"64-bit top bit set", Frame(0x82, "", false, false, LengthForm::SixtyFour, ~uint64_t{0}), FrameResult::TooLong,
     127, ~uint64_t{0}, false, ""},
    {"close frame", Frame(0x88, "\x03\xE8", true, LengthForm::Short), FrameResult::Ok, 2, 2, true, "\x03\xE8"},
};

// Reads the case's frame, then (unless it ends the connection) the next one.
void CheckCase(const FrameCase& c, ClientStream* stream) {
  GuardedBuffer guarded;
  uint8_t* buffer = guarded.buffer();
  memset(buffer, 0xEE, kReceiveBufferSize);  // whatever the last frame left
  ClientFrame frame;
  ASSERT_EQ(ReadClientFrame(stream, buffer, &frame, 2000), c.result);
  EXPECT_EQ(frame.lengthCode, c.lengthCode);
  EXPECT_EQ(frame.length, c.length);
  EXPECT_EQ(frame.masked, c.masked);
  EXPECT_EQ(frame.b0, static_cast<uint8_t>(c.wire[0]));
  EXPECT_TRUE(guarded.GuardsIntact());
  if (c.result == FrameResult::Ok) {
    ASSERT_NE(frame.payload, nullptr);
    ASSERT_GE(frame.payload, buffer);
    size_t offset = static_cast<size_t>(frame.payload - buffer);
    ASSERT_LT(offset + c.payload.size(), kReceiveBufferSize);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), c.payload);
    // The buffer was cleared: the zero after the payload and nothing left behind it.
    for (size_t i = offset + c.payload.size(); i < kReceiveBufferSize; ++i) {
      ASSERT_EQ(buffer[i], 0) << "at " << i;
    }
  } else {
    EXPECT_EQ(frame.payload, nullptr);
  }
  if (c.result == FrameResult::TooLong) return;
  ASSERT_EQ(ReadClientFrame(stream, buffer, &frame, 2000), FrameResult::Ok);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), kNextPayload);
  EXPECT_TRUE(guarded.GuardsIntact());
}

// A connected pair of stream sockets: the server's stream on one end, the peer on the other.
struct SocketPair {
  int server = -1, peer = -1;
  std::atomic<int32_t> running{1};
  ClientStream stream;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      server = fds[0];
      peer = fds[1];
    }
    StreamOnSocket(&stream, server, &running);
  }
  ~SocketPair() {
    ClosePeer();
    if (server >= 0) close(server);
  }
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  // Writes the bytes from a thread of its own, so that a long frame does not fill the socket.
  std::thread Send(const Bytes& bytes) {
    return std::thread([this, bytes] {
      size_t at = 0;
      while (at < bytes.size()) {
        ssize_t n = write(peer, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
    });
  }
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, FromMemory) {
  const FrameCase& c = GetParam();
  const Bytes wire = c.wire + kNext;
  ClientStream stream;
  StreamOnMemory(&stream, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  CheckCase(c, &stream);
}

TEST_P(Frames, FromSocket) {
  const FrameCase& c = GetParam();
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  std::thread writer = pair.Send(c.wire + kNext);
  CheckCase(c, &pair.stream);
  pair.ClosePeer();
  writer.join();
}

std::string CaseName(const ::testing::TestParamInfo<FrameCase>& param) { return TestCaseName(param.param.name); }

INSTANTIATE_TEST_SUITE_P(Client, Frames, ::testing::ValuesIn(kCases), CaseName);

// Restores the real-time clock after a test that scales it.
struct RealClockAfter {
  ~RealClockAfter() { SetBoardClockScale(1.0); }
};

// Reads one frame with the log mirrored to standard error, and returns what was logged.
std::string ReadAndLog(ClientStream* stream, FrameResult* result, int64_t timeoutMs = 2000) {
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  LogOpen(true);
  testing::internal::CaptureStderr();
  *result = ReadClientFrame(stream, buffer, &frame, timeoutMs);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  return log;
}

// A frame cut short by the peer closing: the read fails with the line of the part that was cut.
TEST(FrameFailures, TruncatedFrameFailsOnceThePeerCloses) {
  struct {
    const char* name;
    Bytes wire;
    std::vector<const char*> logged;
  } cases[] = {
      {"no header", "", {"TCP read Error 2a 0"}},
      {"half a header", "\x82", {"TCP read Error 2a 0"}},
      {"half a 16-bit length", "\x82\xFE\x02", {"TCP read Error 2a 0"}},
      {"half a key", Frame(0x81, "abc", true, LengthForm::Short).substr(0, 4), {"TCP read Error 2a 0"}},
      {"short payload", Frame(0x82, "HB12345678", false, LengthForm::Short).substr(0, 8), {"TCP read Error 3a 0"}},
      {"16-bit payload",
       Frame(0x82, k600, false, LengthForm::Sixteen).substr(0, 300),
       {"TCP read Error 4a 0", "TCP read Error 6a 0"}},
      {"frame read past", Frame(0x82, Pattern(3000), false, LengthForm::Sixteen).substr(0, 2000),
       {"TCP read Error 4a 0", "TCP read Error 6a 0"}},
  };
  for (const auto& c : cases) {
    SocketPair pair;
    ASSERT_GE(pair.server, 0);
    std::thread writer = pair.Send(c.wire);
    writer.join();
    pair.ClosePeer();
    FrameResult result = FrameResult::Ok;
    std::string log = ReadAndLog(&pair.stream, &result);
    EXPECT_EQ(result, FrameResult::Failed) << c.name;
    for (const char* line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << log;
  }
}

// A silent client: the full read time-out of board time passes, on a clock a hundred times fast.
TEST(FrameFailures, SilentClientTimesOut) {
  RealClockAfter realClock;
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  ASSERT_TRUE(SetBoardClockScale(0.01));
  int64_t start = BoardNowMs();
  FrameResult result = FrameResult::Ok;
  std::string log = ReadAndLog(&pair.stream, &result, kClientReadTimeoutMs);
  EXPECT_EQ(result, FrameResult::Failed);
  EXPECT_GE(BoardNowMs() - start, kClientReadTimeoutMs);
  EXPECT_NE(log.find("TCP read Error 2a " + std::to_string(EAGAIN)), std::string::npos) << log;
}

// Bytes that keep coming, but too slowly: one deadline holds for the whole read.
TEST(FrameFailures, TrickleDoesNotStretchTheDeadline) {
  RealClockAfter realClock;
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  ASSERT_TRUE(SetBoardClockScale(0.01));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      BoardSleepMs(1000);
      if (write(pair.peer, "x", 1) != 1) return;
    }
  });
  char dst[10];
  EXPECT_EQ(StreamReadExact(&pair.stream, dst, sizeof dst, 3000), StreamStatus::TimedOut);
  stop = true;
  writer.join();
}

TEST(FrameFailures, ShutdownStopsTheWait) {
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  std::thread stopper([&] {
    BoardSleepMs(50);
    pair.running = 0;
  });
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  EXPECT_EQ(ReadClientFrame(&pair.stream, buffer, &frame, kClientReadTimeoutMs), FrameResult::Stopped);
  stopper.join();
}

TEST(FrameStream, BytesSentOneAtATime) {
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  const Bytes wire = Frame(0x81, "one byte at a time", true, LengthForm::Short) + Frame(0x82, k600, false, LengthForm::Sixteen);
  std::thread writer([&] {
    for (char ch : wire) {
      if (write(pair.peer, &ch, 1) != 1) return;
      BoardSleepUs(200);
    }
  });
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  ASSERT_EQ(ReadClientFrame(&pair.stream, buffer, &frame, 5000), FrameResult::Ok);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), "one byte at a time");
  ASSERT_EQ(ReadClientFrame(&pair.stream, buffer, &frame, 5000), FrameResult::Ok);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), k600);
  writer.join();
}

// The client sends its request and its first frame in one packet: the frame waits in the stream.
TEST(FrameStream, FirstFrameInTheRequestsPacket) {
  SocketPair pair;
  ASSERT_GE(pair.server, 0);
  const Bytes request =
      "GET / HTTP/1.1\r\nHost: a\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n";
  const Bytes wire = request + Frame(0x81, "passphrase", false, true, LengthForm::Short, 10);
  ASSERT_EQ(write(pair.peer, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
  HandshakeState state;
  HandshakeStep step = HandshakeStep::More;
  while (step == HandshakeStep::More) {
    char line[1024];
    size_t length = 0;
    bool complete = false;
    ASSERT_EQ(StreamReadLine(&pair.stream, line, sizeof line, &length, &complete, 2000), StreamStatus::Ok);
    step = HandshakeFeedLine(&state, line, length, complete);
  }
  ASSERT_EQ(step, HandshakeStep::Complete);
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  ASSERT_EQ(ReadClientFrame(&pair.stream, buffer, &frame, 2000), FrameResult::Ok);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(frame.payload), frame.length), "passphrase");
}

TEST(FrameStream, MemoryClosesWhenUsedUp) {
  const Bytes wire = kNext;
  ClientStream stream;
  StreamOnMemory(&stream, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  ASSERT_EQ(ReadClientFrame(&stream, buffer, &frame, 0), FrameResult::Ok);
  EXPECT_EQ(ReadClientFrame(&stream, buffer, &frame, 0), FrameResult::Failed);
  char byte;
  EXPECT_EQ(StreamReadExact(&stream, &byte, 1, 0), StreamStatus::Closed);
}

}  // namespace
