// The WebSocket server thread: listening, one client at a time, the handshake, the passphrase with its growing delay after failures, the frame loop and the end of a connection.
#include "remote/ws_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/setup.h"
#include "core/setup_text.h"
#include "core/works.h"
#include "platform/board_clock.h"
#include "platform/board_root.h"
#include "platform/log.h"
#include "platform/serial_port.h"
#include "platform/tcp_listener.h"
#include "remote/http_static.h"
#include "remote/ws_frame.h"
#include "remote/ws_handshake.h"
#include "remote/ws_messages.h"
#include "remote/ws_send.h"
#include "remote/ws_stream.h"
#include "transceiver/cat_link.h"

namespace {

// Waits are cut into slices of this length so that shutdown is seen.
constexpr int64_t kStopCheckMs = 200;
constexpr int64_t kFirstAuthDelayMs = 1000;
// Room for a passphrase (115 characters) and the comparison's padding.
constexpr size_t kPassphraseRoom = 128;
// The client socket's send buffer (the kernel doubles it): several seconds of every stream
// together, and more than a slow long-distance link holds in flight.
constexpr int kClientSendBuffer = 64 * 1024;

bool Running(Works* w) { return w->running.load() != 0; }

// Sleeps for ms of board time, or less when the program shuts down.
void SleepWhileRunning(Works* w, int64_t ms) {
  int64_t end = BoardNowMs() + ms;
  for (int64_t now = BoardNowMs(); now < end && Running(w); now = BoardNowMs())
    BoardSleepMs(end - now < kStopCheckMs ? end - now : kStopCheckMs);
}

// An empty passphrase never lets a client in: a new one is generated and saved, and the menu's
// "Remote Password" item shows it.
void EnsurePassphrase(Works* w) {
  char phrase[kPassphraseRoom];
  CopyPassphrase(w, phrase, sizeof phrase);
  if (phrase[0] != '\0') return;
  if (GenerateNewPassPhrase(w)) {
    LogInfo("Passphrase was empty: a new one was generated and saved (menu: Remote Password)");
  } else {
    LogError("Passphrase is empty and a new one could not be saved: no client is let in");
  }
}

// The passphrase compared in constant time: both texts padded into equal buffers, so that the
// time taken tells nothing about how much of a guess was right. An empty one never matches.
bool PassphraseMatches(Works* w, const uint8_t* text, uint64_t length) {
  char phrase[kPassphraseRoom] = {};
  CopyPassphrase(w, phrase, sizeof phrase);
  size_t phraseLength = strlen(phrase);
  uint8_t guess[kPassphraseRoom] = {};
  memcpy(guess, text, length < sizeof guess ? length : sizeof guess);
  bool same = CRYPTO_memcmp(guess, phrase, sizeof guess) == 0;
  OPENSSL_cleanse(phrase, sizeof phrase);
  OPENSSL_cleanse(guess, sizeof guess);
  return same && phraseLength > 0 && length == phraseLength;
}

// The listening socket: IPv4, address reuse, the port of the settings, a backlog of 1. The
// controller on its own board listens on every address; under any other board root (the
// simulated board, tests) only on the loopback address. -1 on failure, logged.
int OpenListener(Works* w) {
  TcpListener l = OpenTcpListener(htonl(BoardRootIsHost() ? INADDR_ANY : INADDR_LOOPBACK), w->TcpPort.load(), 1, false);
  switch (l.failed) {
    case ListenFailure::Socket: LogError("Socket open error %d", l.error); return -1;
    case ListenFailure::Bind: LogError("Binding error %d", l.error); return -1;
    case ListenFailure::Listen: LogError("Listening error %d", l.error); return -1;
    case ListenFailure::None: break;
  }
  w->wsockListenPort = l.port;
  LogInfo("Listening on port %d", w->wsockListenPort.load());
  return l.fd;
}

// An accept failure that a client can cause (a connection reset before it was taken, a
// descriptor shortage): the server waits a little and accepts again instead of ending.
bool TransientAcceptError(int err) {
  switch (err) {
    case EINTR: case EAGAIN: case ECONNABORTED: case EPROTO: case EPERM: case EMFILE: case ENFILE:
    case ENOBUFS: case ENOMEM: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
    case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

enum class AcceptResult { Client, Stop, Failed };

AcceptResult AcceptClient(Works* w, int listener, int* client, char* address, size_t size) {
  for (;;) {
    if (!Running(w)) return AcceptResult::Stop;
    int ready = BoardPollFd(listener, POLLIN, kStopCheckMs);
    if (ready == 0) continue;
    if (ready < 0) {
      LogError("Accept-ing error %d", errno);
      return AcceptResult::Failed;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      LogError("Accept-ing error %d", err);
      if (!TransientAcceptError(err)) return AcceptResult::Failed;
      SleepWhileRunning(w, 100);
      continue;
    }
    if (inet_ntop(AF_INET, &peer.sin_addr, address, static_cast<socklen_t>(size)) == nullptr) {
      LogError("inet_ntoa error %d", errno);
      close(fd);
      return AcceptResult::Failed;
    }
    // A bounded send buffer: frames a client does not take pile up for a few seconds at most,
    // and a client that has stopped reading is found then, not after megabytes of old status.
    int sendBuffer = kClientSendBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Every frame leaves in one write: a heartbeat's answer or a CAT answer goes out at once
    // instead of waiting behind the acknowledgement of the streams' last frame.
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    *client = fd;
    return AcceptResult::Client;
  }
}

// Writes the handshake answer before the socket is published to the senders: no other thread
// writes to it yet. Bounded by the client read time-out.
bool WriteAnswer(int fd, const char* text, size_t length) {
  int error = 0;
  size_t done = SendWithin(fd, text, length, kClientReadTimeoutMs, &error);
  LogInfo("sent %d bytes error %d", static_cast<int>(done), error);
  return done == length;
}

void LogAnswer(const char* answer) {
  const char* line = answer;
  while (*line != '\0') {
    const char* end = strstr(line, "\r\n");
    if (end == nullptr || end == line) break;
    LogInfo("%.*s", static_cast<int>(end - line), line);
    line = end + 2;
  }
}

enum class HandshakeResult { Answered, Dropped, Stopped, Plain };

// A request target as it may be logged: its path without the query (which could carry anything),
// printable characters only, cut to 80.
void LoggableTarget(const char* target, char out[81]) {
  size_t n = 0;
  for (; target[n] != '\0' && target[n] != '?' && n < 80; ++n) out[n] = target[n] > ' ' && target[n] < 127 ? target[n] : '?';
  out[n] = '\0';
}

// A plain HTTP request on the remote port: the browser client's files from the client
// directory, 404 for everything else; the connection is closed after the answer.
void AnswerPlainRequest(int fd, const HandshakeState& state, const char* address) {
  int status = 404;
  std::string answer = state.httpGet ? StaticAnswer(BoardPath(kClientDirectory), state.target, &status)
                                     : StaticAnswer("", "", &status);
  char shown[81];
  LoggableTarget(state.httpGet ? state.target : "", shown);
  if (status == 200) {
    LogInfo("HTTP GET %s from %s: 200", shown, address);
  } else if (state.httpGet) {
    LogError("HTTP GET %s from %s: 404", shown, address);
  } else {
    LogError("HTTP request from %s that is not a GET: 404", address);
  }
  int error = 0;
  size_t done = SendWithin(fd, answer.data(), answer.size(), kClientReadTimeoutMs, &error);
  if (done != answer.size()) LogError("HTTP answer cut after %zu of %zu bytes, error %d", done, answer.size(), error);
}

// Ends a connection after its answer: the sending side first, then what the client still sends
// (a request body, say) is read and thrown away for a moment, so that closing with unread bytes
// does not reset the connection before the client has read the answer.
void CloseAfterAnswer(int fd) {
  shutdown(fd, SHUT_WR);
  char sink[512];
  for (int reads = 0; reads < 16 && BoardPollFd(fd, POLLIN, 100) > 0; ++reads) {
    if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
  close(fd);
}

HandshakeResult Handshake(ClientStream* stream, int fd, HandshakeState* out) {
  HandshakeState& state = *out;
  char line[1024];
  for (;;) {
    BoardSleepMs(10);
    memset(line, 0, sizeof line);
    size_t length = 0;
    bool complete = false;
    int64_t start = BoardNowUs();
    StreamStatus status = StreamReadLine(stream, line, sizeof line, &length, &complete, kClientReadTimeoutMs);
    if (status == StreamStatus::Stopped) return HandshakeResult::Stopped;
    if (status != StreamStatus::Ok) {
      int err = status == StreamStatus::TimedOut ? EAGAIN : stream->lastErrno;
      LogError("TCP read error %d", err);
      LogInfo("time= %f mSec rc=%d errno=%d\n", static_cast<double>(BoardNowUs() - start) / 1000.0, -1, err);
      return HandshakeResult::Dropped;
    }
    HandshakeStep step = HandshakeFeedLine(&state, line, length, complete);
    if (step == HandshakeStep::Drop) return HandshakeResult::Dropped;
    if (step == HandshakeStep::Plain) return HandshakeResult::Plain;
    if (step == HandshakeStep::Complete) break;
  }
  char answer[512];
  size_t length = BuildHandshakeAnswer(state, answer, sizeof answer);
  if (length == 0) return HandshakeResult::Dropped;
  LogAnswer(answer);
  return WriteAnswer(fd, answer, length) ? HandshakeResult::Answered : HandshakeResult::Dropped;
}

// The playback ring starts filling again for the new client.
void ResetPlayback(Works* w) {
  w->playPrefill = -w->bufferChunks.load();
  w->playWrite = 0;
  w->playRead = 0;
}

struct Session {
  const char* address;
  int isFirst = 1;  // 1 until the first text frame (the passphrase) has arrived, then 2
  int64_t* authDelayMs;
};

enum class FrameStep { Continue, End };

FrameStep TextFrame(Works* w, Session* s, const ClientFrame& frame) {
  if (s->isFirst == 1) {
    s->isFirst = 2;
    if (PassphraseMatches(w, frame.payload, frame.length)) {
      w->wsockOnline = 1;
      BoardSleepMs(1);
      ResetPlayback(w);
      *s->authDelayMs = 0;
      LogInfo("Passphrase accepted from %s", s->address);
      LogInfo("Receiving data");
      return FrameStep::Continue;
    }
    int64_t delay = *s->authDelayMs == 0 ? kFirstAuthDelayMs : *s->authDelayMs * 2;
    *s->authDelayMs = delay > kAuthDelayMaxMs ? kAuthDelayMaxMs : delay;
    LogError("Wrong passphrase from %s: next connection accepted in %lld ms", s->address,
             static_cast<long long>(*s->authDelayMs));
    return FrameStep::End;
  }
  if (w->wsockOnline.load() == 0) return FrameStep::Continue;
  if (frame.lengthCode == 126) {
    LogInfo("ZEL, XY");
    LogProgress("ZEL, XY\n");
  }
  // Pointer coordinates ("XY" and two numbers) have no effect.
  return FrameStep::Continue;
}

FrameStep OneFrame(Works* w, Session* s, const ClientFrame& frame) {
  switch (frame.b0) {
    case 0x81:
      return TextFrame(w, s, frame);
    case 0x82:
      // Before the passphrase nothing reaches the station.
      if (w->wsockOnline.load() == 0) return FrameStep::Continue;
      return HandleBinaryMessage(w, frame) == MessageOutcome::EndConnection ? FrameStep::End : FrameStep::Continue;
    case 0x89:  // ping: answered with its payload
      SendWebSockControlFrame(w, 0x8A, frame.payload, static_cast<int>(frame.length > 125 ? 125 : frame.length));
      return FrameStep::Continue;
    case 0x8A:  // an unasked pong
      return FrameStep::Continue;
    case 0x88:  // close: answered with the client's status code, then the connection ends
      SendWebSockControlFrame(w, 0x88, frame.payload, frame.length >= 2 ? 2 : 0);
      LogInfo("Close frame from %s", s->address);
      return FrameStep::End;
    default:
      LogError("wrong message type: %x", frame.b0);
      return FrameStep::Continue;
  }
}

enum class ConnectionEnd { Listen, EndThread };

void FrameLoop(Works* w, ClientStream* stream, Session* s) {
  uint8_t buffer[kReceiveBufferSize];
  for (;;) {
    ClientFrame frame;
    FrameResult result = ReadClientFrame(stream, buffer, &frame, kClientReadTimeoutMs);
    if (result == FrameResult::Stopped || result == FrameResult::Failed) return;
    if (result == FrameResult::TooLong) {
      LogError("Frame of %llu bytes from %s: connection ended", static_cast<unsigned long long>(frame.length),
               s->address);
      return;
    }
    if (result == FrameResult::Dropped) {
      LogError("Frame of %llu bytes does not fit the receive buffer: dropped",
               static_cast<unsigned long long>(frame.length));
      continue;
    }
    if (OneFrame(w, s, frame) == FrameStep::End) return;
  }
}

// The end of a connection: the transceiver is sent back to receive, in case the remote
// operator left it transmitting.
ConnectionEnd EndConnection(Works* w) {
  LogInfo("TCP exiting");
  w->wsockOnline = 0;
  LogInfo("TCP closed");
  int cat = w->catFD.load();
  if (cat > 0 && !SerialWriteAll(cat, "RX;", 3)) {
    LogError("TCP CAT RX error %d", errno);
    ExitCAT(w);
    return ConnectionEnd::EndThread;
  }
  return ConnectionEnd::Listen;
}

ConnectionEnd Serve(Works* w, int fd, const char* address, int64_t* authDelayMs) {
  ClientStream stream;
  StreamOnSocket(&stream, fd, &w->running);
  HandshakeState state{};
  HandshakeResult shake = Handshake(&stream, fd, &state);
  if (shake == HandshakeResult::Plain) {
    AnswerPlainRequest(fd, state, address);
    CloseAfterAnswer(fd);
    return ConnectionEnd::Listen;
  }
  if (shake != HandshakeResult::Answered) {
    close(fd);
    if (shake == HandshakeResult::Dropped) SleepWhileRunning(w, 1000);
    return ConnectionEnd::Listen;
  }
  PublishClientSocket(w, fd);
  Session session{address, 1, authDelayMs};
  FrameLoop(w, &stream, &session);
  return EndConnection(w);
}

}  // namespace

void* Wsocket(void* arg) {
  Works* w = static_cast<Works*>(arg);
  EnsurePassphrase(w);
  LogInfo("Wsocket on port %d mode %c", w->TcpPort.load(), w->setup != nullptr ? w->setup->WebSocket.load() : '?');
  fputs("wsocket\n", stdout);
  fflush(stdout);
  SleepWhileRunning(w, 2000);
  int listener = Running(w) ? OpenListener(w) : -1;
  if (listener < 0) return nullptr;

  int64_t authDelayMs = 0;
  for (;;) {
    w->wsockOnline = 0;
    w->playStart = 0;
    CloseClientSocket(w);
    if (authDelayMs > 0) SleepWhileRunning(w, authDelayMs);
    int client = -1;
    char address[INET_ADDRSTRLEN] = {};
    AcceptResult accepted = AcceptClient(w, listener, &client, address, sizeof address);
    if (accepted != AcceptResult::Client) break;
    LogInfo("Connected by %s", address);
    if (Serve(w, client, address, &authDelayMs) == ConnectionEnd::EndThread) break;
  }
  w->wsockOnline = 0;
  CloseClientSocket(w);
  close(listener);
  w->wsockListenPort = 0;
  return nullptr;
}
