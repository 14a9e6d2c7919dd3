// The WebSocket opening handshake: requests of the legacy client, of browsers and malformed ones read line by line from a client stream, the steps they give and the 101 answer; the accept value.
#include <gtest/gtest.h>

#include <cctype>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/log.h"
#include "remote/ws_frame.h"
#include "remote/ws_handshake.h"
#include "remote/ws_stream.h"
#include "test_support.h"

namespace {

// The worked example of RFC 6455, and a key whose digest begins with a zero byte
// (SHA-1 0004abdd...), both computed outside the program.
constexpr const char* kRfcKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kRfcAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
constexpr const char* kZeroDigestKey = "AAAAAAAAAAAAAAAAAAACmw==";
constexpr const char* kZeroDigestAccept = "AASr3TlugtHk6tCuXzW7e2OjDBI=";

std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The legacy client's request: its seven lines in its order and spelling, and the empty line.
std::string LegacyRequest(const std::string& key = kRfcKey) {
  return Crlf({"GET / HTTP/1.1", "Host: 192.168.1.50:8888", "Sec-WebSocket-Version: 13",
               "Sec-WebSocket-Protocol: chat", "Sec-WebSocket-Key: " + key, "Connection: keep-alive, Upgrade",
               "Upgrade: websocket", ""});
}

// Chromium's opening handshake as it sends it, with or without a sub-protocol.
std::string ChromiumRequest(bool protocol, const std::string& key = kRfcKey) {
  std::vector<std::string> lines = {
      "GET /chat HTTP/1.1",
      "Host: 192.168.1.50:8888",
      "Connection: Upgrade",
      "Pragma: no-cache",
      "Cache-Control: no-cache",
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36",
      "Upgrade: websocket",
      "Origin: http://192.168.1.50:8888",
      "Sec-WebSocket-Version: 13",
      "Accept-Encoding: gzip, deflate",
      "Accept-Language: en-US,en;q=0.9",
      "Sec-WebSocket-Key: " + key,
      "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits",
  };
  if (protocol) lines.push_back("Sec-WebSocket-Protocol: chat");
  lines.push_back("");
  return Crlf(lines);
}

// A standard request with one header line replaced (or, with an empty replacement, left out).
std::string StandardWith(const std::string& name, const std::string& replacement) {
  std::vector<std::string> lines = {"GET /ws HTTP/1.1", "Host: amp.local", "Upgrade: websocket",
                                    "Connection: Upgrade", "Sec-WebSocket-Key: " + std::string(kRfcKey),
                                    "Sec-WebSocket-Version: 13"};
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.compare(0, name.size(), name) != 0) {
      out.push_back(line);
    } else if (!replacement.empty()) {
      out.push_back(replacement);
    }
  }
  out.push_back("");
  return Crlf(out);
}

std::string Answer(const char* accept, bool protocol) {
  return std::string("HTTP/1.1 101 Switching Protocols\r\n") + "Upgrade: websocket\r\n" + "Connection: Upgrade\r\n" +
         "Sec-WebSocket-Accept: " + accept + "\r\n" + (protocol ? "Sec-WebSocket-Protocol: chat\r\n" : "") + "\r\n";
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct HandshakeCase {
  const char* name;
  std::string request;
  // One letter per piece read: M more, C complete, D drop; '.' when the stream ended first.
  std::string steps;
  std::string answer;  // "" when no answer is due
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

// Feeds the request through a memory stream as the server does: pieces of at most 1023 bytes.
std::string RunSteps(const std::string& request, HandshakeState* state, ClientStream* stream) {
  StreamOnMemory(stream, reinterpret_cast<const uint8_t*>(request.data()), request.size());
  std::string steps;
  for (;;) {
    char line[1024];
    size_t length = 0;
    bool complete = false;
    if (StreamReadLine(stream, line, sizeof line, &length, &complete, 0) != StreamStatus::Ok) return steps + ".";
    EXPECT_EQ(strlen(line), length);
    switch (HandshakeFeedLine(state, line, length, complete)) {
      case HandshakeStep::More:
        steps += 'M';
        break;
      case HandshakeStep::Complete:
        return steps + 'C';
      case HandshakeStep::Drop:
        return steps + 'D';
      case HandshakeStep::Plain:
        return steps + 'P';
    }
  }
}

std::string M(int n) { return std::string(static_cast<size_t>(n), 'M'); }

const std::string kLongValue(3000, 'a');

const HandshakeCase kCases[] = {
    {"legacy client", LegacyRequest(), M(7) + "C", Answer(kRfcAccept, true)},
    {"legacy client, digest with a zero byte", LegacyRequest(kZeroDigestKey), M(7) + "C",
     Answer(kZeroDigestAccept, true)},
    {"legacy client with line feeds only",
     "GET / HTTP/1.1\nHost: a\nSec-WebSocket-Version: 13\nSec-WebSocket-Protocol: chat\nSec-WebSocket-Key: " +
         std::string(kRfcKey) + "\nConnection: keep-alive, Upgrade\nUpgrade: websocket\n\n",
     M(7) + "C", Answer(kRfcAccept, true)},
    {"chromium with a protocol", ChromiumRequest(true), M(14) + "C", Answer(kRfcAccept, true)},
    {"chromium without a protocol", ChromiumRequest(false), M(13) + "C", Answer(kRfcAccept, false)},
    {"chromium, digest with a zero byte", ChromiumRequest(false, kZeroDigestKey), M(13) + "C",
     Answer(kZeroDigestAccept, false)},
    {"lower-case names, mixed-case values, blanks around the key",
     Crlf({"GET /?x=1 HTTP/1.1", "host: 10.0.0.2", "sec-websocket-key:   " + std::string(kRfcKey) + "  ",
           "upgrade: WebSocket", "connection: keep-alive, upgrade", "sec-websocket-version: 13", ""}),
     M(6) + "C", Answer(kRfcAccept, false)},
    {"seven legacy lines with Connection: Upgrade",
     Crlf({"GET / HTTP/1.1", "Host: a", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Protocol: chat",
           "Sec-WebSocket-Key: " + std::string(kRfcKey), "Connection: Upgrade", "Upgrade: websocket", ""}),
     M(7) + "C", Answer(kRfcAccept, true)},
    {"missing key", StandardWith("Sec-WebSocket-Key", ""), M(6) + ".", ""},
    {"empty key", StandardWith("Sec-WebSocket-Key", "Sec-WebSocket-Key: "), M(7) + ".", ""},
    {"key longer than kept", StandardWith("Sec-WebSocket-Key", "Sec-WebSocket-Key: " + std::string(200, 'k')),
     M(7) + ".", ""},
    {"version 8", StandardWith("Sec-WebSocket-Version", "Sec-WebSocket-Version: 8"), M(7) + ".", ""},
    {"no host", StandardWith("Host", ""), M(6) + ".", ""},
    {"upgrade to another protocol", StandardWith("Upgrade", "Upgrade: h2c"), M(7) + ".", ""},
    {"connection without Upgrade", StandardWith("Connection", "Connection: keep-alive"), M(7) + ".", ""},
    {"connection token that only begins with Upgrade", StandardWith("Connection", "Connection: Upgraded"),
     M(7) + ".", ""},
    {"not a GET", StandardWith("GET", "POST /ws HTTP/1.1"), M(7) + ".", ""},
    {"HTTP/1.0", StandardWith("GET", "GET /ws HTTP/1.0"), M(7) + ".", ""},
    {"no empty line", Crlf({"GET /ws HTTP/1.1", "Host: amp.local", "Upgrade: websocket", "Connection: Upgrade",
                            "Sec-WebSocket-Key: " + std::string(kRfcKey), "Sec-WebSocket-Version: 13"}),
     M(6) + ".", ""},
    {"legacy lines without the empty line",
     LegacyRequest().substr(0, LegacyRequest().size() - 2), M(7) + ".", ""},
    // 3010 bytes: pieces of 1023 and 1023 without a line feed, then the rest with it.
    {"over-long header inside a good request",
     Crlf({"GET / HTTP/1.1", "Host: a", "X-Long: " + kLongValue, "Upgrade: websocket", "Connection: Upgrade",
           "Sec-WebSocket-Key: " + std::string(kRfcKey), "Sec-WebSocket-Version: 13", ""}),
     M(9) + "C", Answer(kRfcAccept, false)},
    // 1022 bytes and the line feed fit one piece; one byte more leaves the line feed for a
    // second piece, which ends the read-past, so that the key on the next line counts.
    {"line of exactly 1023 bytes",
     Crlf({"GET / HTTP/1.1", "Host: a", "X-Fill: " + std::string(1013, 'f'), "Upgrade: websocket",
           "Connection: Upgrade", "Sec-WebSocket-Key: " + std::string(kRfcKey), "Sec-WebSocket-Version: 13", ""}),
     M(7) + "C", Answer(kRfcAccept, false)},
    {"line of 1024 bytes",
     Crlf({"GET / HTTP/1.1", "Host: a", "X-Fill: " + std::string(1014, 'f'), "Upgrade: websocket",
           "Connection: Upgrade", "Sec-WebSocket-Key: " + std::string(kRfcKey), "Sec-WebSocket-Version: 13", ""}),
     M(8) + "C", Answer(kRfcAccept, false)},
    // The key arrives as the tail of an over-long line: it is no header of its own.
    {"key spliced after an over-long line",
     Crlf({"GET / HTTP/1.1", "Host: a", "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
           std::string(1023, 'z') + "Sec-WebSocket-Key: " + kRfcKey, ""}),
     M(8) + ".", ""},
    {"legacy line spliced after an over-long line",
     Crlf({"GET / HTTP/1.1", "Host: a", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Protocol: chat",
           "Sec-WebSocket-Key: " + std::string(kRfcKey), "Connection: keep-alive, Upgrade",
           std::string(2046, 'z') + "Upgrade: websocket", ""}),
     M(10) + ".", ""},
    {"too many lines", "GET / HTTP/1.1\r\n" + Repeat("X-Filler: 1\r\n", 70), M(kHandshakeMaxLines) + "D", ""},
    {"endless line", std::string(70 * 1023, 'y'), M(kHandshakeMaxLines) + "D", ""},
    {"nothing", "", ".", ""},
    // Plain page requests end with their empty line; any Upgrade or Sec-WebSocket- header keeps
    // the request a WebSocket one, which waits for what it lacks.
    {"plain GET of a browser",
     Crlf({"GET /style.css HTTP/1.1", "Host: 127.0.0.1:8080", "Connection: keep-alive", "Accept: text/css", ""}),
     M(4) + "P", ""},
    {"plain GET, HTTP/1.0, line feeds only", "GET / HTTP/1.0\n\n", M(1) + "P", ""},
    {"plain request that is not a GET", Crlf({"POST / HTTP/1.1", "Host: a", ""}), M(2) + "P", ""},
    {"plain GET with only an Upgrade header", Crlf({"GET / HTTP/1.1", "Host: a", "Upgrade: websocket", ""}),
     M(4) + ".", ""},
    {"plain GET with only a WebSocket key",
     Crlf({"GET / HTTP/1.1", "Host: a", "Sec-WebSocket-Key: " + std::string(kRfcKey), ""}), M(4) + ".", ""},
};

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, StepsAndAnswer) {
  const HandshakeCase& c = GetParam();
  HandshakeState state;
  ClientStream stream;
  EXPECT_EQ(RunSteps(c.request, &state, &stream), c.steps);
  if (c.answer.empty()) return;
  char out[512];
  size_t n = BuildHandshakeAnswer(state, out, sizeof out);
  EXPECT_EQ(std::string(out, n), c.answer);
}

std::string CaseName(const ::testing::TestParamInfo<HandshakeCase>& param) { return TestCaseName(param.param.name); }

INSTANTIATE_TEST_SUITE_P(Requests, Handshake, ::testing::ValuesIn(kCases), CaseName);

TEST(HandshakeAccept, ValuesOfKnownKeys) {
  struct {
    std::string key;
    const char* accept;
  } cases[] = {
      {kRfcKey, kRfcAccept},
      {kZeroDigestKey, kZeroDigestAccept},
      {"", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
      {std::string(kClientKeyMax - 1, 'x'), "tYxhtVhrkygbbtBQERSZb85ZcB4="},
  };
  for (const auto& c : cases) {
    char out[29];
    ASSERT_TRUE(WebSocketAcceptValue(c.key.c_str(), out)) << c.key;
    EXPECT_STREQ(out, c.accept) << c.key;
  }
  char out[29];
  EXPECT_FALSE(WebSocketAcceptValue(std::string(kClientKeyMax, 'x').c_str(), out));
}

TEST(HandshakeAccept, AnswerThatDoesNotFitIsNotWritten) {
  HandshakeState state;
  strcpy(state.key, kRfcKey);
  const std::string full = Answer(kRfcAccept, false);
  char out[512];
  EXPECT_EQ(BuildHandshakeAnswer(state, out, full.size()), 0u);  // no room for the zero
  EXPECT_EQ(BuildHandshakeAnswer(state, out, full.size() + 1), full.size());
  EXPECT_EQ(std::string(out), full);
}

TEST(HandshakeLog, LegacyRequestLogsEachCountedLine) {
  LogOpen(true);
  testing::internal::CaptureStderr();
  HandshakeState state;
  ClientStream stream;
  std::string steps = RunSteps(LegacyRequest(), &state, &stream);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(steps, M(7) + "C");
  for (const char* line : {"Received 16 bytes GET / HTTP/1.1", "Caught GET  go to status 1/7",
                           "Caught Host:  go to status 2/7", "Caught Sec-WebSocket-Key:  go to status 5/7",
                           "Caught Upgrade: websocket go to status 7/7", "Caught key dGhlIHNhbXBsZSBub25jZQ==",
                           "Received 2 bytes ", "status advanced 8"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// The protocol line answers only a request for "chat": protocol names compare exactly, in a
// comma list, over as many header lines as the client sends.
TEST(HandshakeProtocol, ChatIsAnsweredOnlyWhenAskedFor) {
  struct {
    std::vector<std::string> protocolLines;
    bool chat;
  } cases[] = {
      {{}, false},
      {{"Sec-WebSocket-Protocol: chat"}, true},
      {{"Sec-WebSocket-Protocol: soap"}, false},
      {{"Sec-WebSocket-Protocol: soap, chat"}, true},
      {{"Sec-WebSocket-Protocol: chat,soap"}, true},
      {{"sec-websocket-protocol:   chat  "}, true},
      {{"Sec-WebSocket-Protocol: Chat"}, false},
      {{"Sec-WebSocket-Protocol: chatty, xchat"}, false},
      {{"Sec-WebSocket-Protocol: soap", "Sec-WebSocket-Protocol: chat"}, true},
      {{"Sec-WebSocket-Protocol: "}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {"GET /ws HTTP/1.1", "Host: amp.local", "Upgrade: websocket",
                                      "Connection: Upgrade", "Sec-WebSocket-Key: " + std::string(kRfcKey),
                                      "Sec-WebSocket-Version: 13"};
    lines.insert(lines.end(), c.protocolLines.begin(), c.protocolLines.end());
    lines.push_back("");
    const std::string request = Crlf(lines);
    HandshakeState state;
    ClientStream stream;
    ASSERT_EQ(RunSteps(request, &state, &stream).back(), 'C') << request;
    char out[512];
    size_t n = BuildHandshakeAnswer(state, out, sizeof out);
    EXPECT_EQ(std::string(out, n), Answer(kRfcAccept, c.chat)) << request;
  }
}

// The existing client's request keeps its exact answer; its seven lines asking for another
// protocol get none.
TEST(HandshakeProtocol, LegacyCountRequestsAnswerWhatTheyAsked) {
  std::string other = LegacyRequest();
  other.replace(other.find("Protocol: chat"), 14, "Protocol: soap");
  for (const auto& [request, chat] : {std::pair{LegacyRequest(), true}, std::pair{other, false}}) {
    HandshakeState state;
    ClientStream stream;
    ASSERT_EQ(RunSteps(request, &state, &stream), M(7) + "C");
    EXPECT_TRUE(state.legacy);
    char out[512];
    size_t n = BuildHandshakeAnswer(state, out, sizeof out);
    EXPECT_EQ(std::string(out, n), Answer(kRfcAccept, chat));
  }
}

// Which requests keep the existing client's frame forms: those the legacy count completes.
TEST(HandshakeDialect, LegacyCountMarksTheExistingClient) {
  const struct {
    const char* name;
    std::string request;
    bool legacy;
  } cases[] = {
      {"existing client", LegacyRequest(), true},
      {"existing client, line feeds only",
       "GET / HTTP/1.1\nHost: a\nSec-WebSocket-Version: 13\nSec-WebSocket-Protocol: chat\nSec-WebSocket-Key: " +
           std::string(kRfcKey) + "\nConnection: keep-alive, Upgrade\nUpgrade: websocket\n\n",
       true},
      {"chromium with a protocol", ChromiumRequest(true), false},
      {"chromium without a protocol", ChromiumRequest(false), false},
      {"seven legacy lines with Connection: Upgrade",
       Crlf({"GET / HTTP/1.1", "Host: a", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Protocol: chat",
             "Sec-WebSocket-Key: " + std::string(kRfcKey), "Connection: Upgrade", "Upgrade: websocket", ""}),
       false},
      {"standard request", StandardWith("Host", "Host: amp.local"), false},
  };
  for (const auto& c : cases) {
    HandshakeState state;
    ClientStream stream;
    ASSERT_EQ(RunSteps(c.request, &state, &stream).back(), 'C') << c.name;
    EXPECT_EQ(state.legacy, c.legacy) << c.name;
  }
}

// Runs a request through the handshake with the log mirrored to standard error; returns the log.
std::string LogOfRequest(const std::string& request, std::string* steps) {
  LogOpen(true);
  testing::internal::CaptureStderr();
  HandshakeState state;
  ClientStream stream;
  *steps = RunSteps(request, &state, &stream);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  return log;
}

std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end = log.find('\n'); end != std::string::npos; at = end + 1, end = log.find('\n', at)) {
    lines.push_back(log.substr(at, end - at));
  }
  return lines;
}

// A hostile request of the most lines a connection may send, each nearly a kilobyte of every
// byte value: the log gets the first lines, cut and printable, and one line for the rest.
TEST(HandshakeLog, WhatOneConnectionLogsIsBounded) {
  std::string junk;
  for (int i = 0; i < 1000; ++i) {
    const char c = static_cast<char>(1 + i % 255);
    junk += c == '\n' ? 'n' : c;
  }
  std::string request = "GET / HTTP/1.1\r\n";
  for (int i = 1; i < kHandshakeMaxLines; ++i) request += "X-" + std::to_string(i) + ": " + junk + "\r\n";
  std::string steps;
  const std::string log = LogOfRequest(request, &steps);
  EXPECT_EQ(steps, M(kHandshakeMaxLines) + ".");
  int received = 0, rest = 0;
  for (const std::string& line : LogLines(log)) {
    for (char c : line) ASSERT_TRUE(c >= ' ' && c <= '~') << "unprintable byte " << int(c) << " in " << line;
    const std::string prefix = "[info] Received ";
    if (line.compare(0, prefix.size(), prefix) == 0) {
      ++received;
      const size_t text = line.find(" bytes ") + 7;
      EXPECT_LE(line.size() - text, kHandshakeLogText) << line;
    }
    if (line == "[info] Rest of the request not logged") ++rest;
  }
  EXPECT_EQ(received, kHandshakeLogLines);
  EXPECT_EQ(rest, 1);
  EXPECT_NE(log.find("[info] Received 16 bytes GET / HTTP/1.1\n"), std::string::npos) << log;
  std::string shown = "X-1: " + junk.substr(0, kHandshakeLogText - 5);
  for (char& c : shown) c = c >= ' ' && c <= '~' ? c : '?';
  EXPECT_NE(log.find("[info] Received 1007 bytes " + shown + "\n"), std::string::npos) << log;
  EXPECT_LT(log.size(), static_cast<size_t>(kHandshakeLogLines + 2) * 150) << log;
}

// The client key is logged only when it is short and printable.
TEST(HandshakeLog, KeyIsLoggedOnlyWhenShortAndPrintable) {
  const struct {
    std::string key;
    std::string logged;
  } cases[] = {
      {kRfcKey, std::string("[info] Caught key ") + kRfcKey + "\n"},
      {"abc\x1b[2Jdef", "[info] Caught key of 10 bytes, not shown\n"},
      {std::string(kClientKeyLogMax, 'k'), "[info] Caught key " + std::string(kClientKeyLogMax, 'k') + "\n"},
      {std::string(kClientKeyLogMax + 1, 'k'), "[info] Caught key of 33 bytes, not shown\n"},
  };
  for (const auto& c : cases) {
    std::string steps;
    const std::string log = LogOfRequest(LegacyRequest(c.key), &steps);
    EXPECT_EQ(steps, M(7) + "C");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  }
}

// The bytes after the empty line are the client's first frame: they stay in the stream.
TEST(HandshakeStream, BytesAfterTheRequestStayForTheFrames) {
  const std::string frame = "\x81\x82\x01\x02\x03\x04xy";
  const std::string request = ChromiumRequest(true) + frame;
  HandshakeState state;
  ClientStream stream;
  ASSERT_EQ(RunSteps(request, &state, &stream), M(14) + "C");
  char rest[16] = {};
  ASSERT_EQ(StreamReadExact(&stream, rest, frame.size(), 0), StreamStatus::Ok);
  EXPECT_EQ(std::string(rest, frame.size()), frame);
  EXPECT_EQ(StreamReadExact(&stream, rest, 1, 0), StreamStatus::Closed);
}

// An independent client: the websockets library of the system's Python (where its Debian
// package installs it) opens the connection, checks the accept value and the protocol answered,
// and sends a text, a binary and a 16-bit frame, all masked.
constexpr const char* kLibraryClient = R"(
import asyncio, sys, websockets
async def main():
    protocols = ["chat"] if sys.argv[2] == "chat" else None
    async with websockets.connect(sys.argv[1], subprotocols=protocols, close_timeout=0.5) as ws:
        await ws.send("passphrase")
        await ws.send(b"HB12345678")
        await ws.send(b"SO" + bytes(range(256)) * 2)
        print("protocol", ws.subprotocol)
asyncio.run(main())
)";

// The server's side of one connection: the request, the answer, then the three frames' payloads.
std::vector<std::string> ServeOne(int listener) {
  std::vector<std::string> got;
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return got;
  std::atomic<int32_t> running{1};
  ClientStream stream;
  StreamOnSocket(&stream, fd, &running);
  HandshakeState state;
  HandshakeStep step = HandshakeStep::More;
  while (step == HandshakeStep::More) {
    char line[1024];
    size_t length = 0;
    bool complete = false;
    if (StreamReadLine(&stream, line, sizeof line, &length, &complete, 5000) != StreamStatus::Ok) break;
    step = HandshakeFeedLine(&state, line, length, complete);
  }
  char answer[512];
  size_t n = step == HandshakeStep::Complete ? BuildHandshakeAnswer(state, answer, sizeof answer) : 0;
  if (n > 0 && write(fd, answer, n) == static_cast<ssize_t>(n)) {
    uint8_t buffer[kReceiveBufferSize];
    for (int i = 0; i < 3; ++i) {
      ClientFrame frame;
      if (ReadClientFrame(&stream, buffer, &frame, 5000) != FrameResult::Ok) break;
      got.push_back(std::to_string(frame.b0) + ":" + std::string(reinterpret_cast<char*>(frame.payload), frame.length));
    }
  }
  close(fd);
  return got;
}

TEST(HandshakeWithLibraryClient, OpensAndSendsMaskedFrames) {
  std::string so = "SO";
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 256; ++i) so += static_cast<char>(i);
  }
  for (const char* protocol : {"chat", "none"}) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    std::vector<std::string> got;
    std::thread server([&] { got = ServeOne(listener); });
    std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    int status = 0;
    std::string out = RunCommand("timeout 30 /usr/bin/python3 -c '" + std::string(kLibraryClient) + "' " + url + " " +
                                     protocol + " 2>&1",
                                 &status);
    server.join();
    close(listener);
    EXPECT_EQ(status, 0) << protocol << ": " << out;
    EXPECT_EQ(out, std::string("protocol ") + (protocol == std::string("chat") ? "chat" : "None") + "\n");
    EXPECT_EQ(got, (std::vector<std::string>{"129:passphrase", "130:HB12345678", "130:" + so})) << protocol;
  }
}

}  // namespace
