// The WebSocket server: the listening socket, a thread for each connection being served, the handshake and page requests within one deadline, the passphrase with its per-address wait after failures, the one session and the refusal of a second.
#include "remote/ws_server.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <unistd.h>

#include "record/setup.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/wall_time.h"
#include "platform/board_root.h"
#include "platform/log.h"
#include "platform/net_stream.h"
#include "platform/tcp_listener.h"
#include "platform/thread_name.h"
#include "platform/tls_identity.h"
#include "remote/http_static.h"
#include "remote/login_backoff.h"
#include "remote/ws_frame.h"
#include "remote/ws_handshake.h"
#include "frames/ws_send.h"
#include "remote/ws_session.h"
#include "remote/ws_stream.h"

namespace {

std::atomic<int> g_listenPortOverride{-1};

// Waits are cut into slices of this length so that shutdown is seen.
constexpr int64_t kStopCheckMs = 200;
// Room for a passphrase (115 characters) and the comparison's padding.
constexpr size_t kPassphraseRoom = 128;
// The client socket's send buffer (the kernel doubles it): several seconds of every stream
// together, and more than a slow long-distance link holds in flight.
constexpr int kClientSendBuffer = 64 * 1024;
// Connections waiting to be taken: a browser opens several at once for the page's files.
constexpr int kListenBacklog = 16;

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

// The listening socket: IPv4, address reuse, the port of the settings. The controller on its own
// board listens on every address; under any other board root (the simulated board, tests) only on
// the loopback address. -1 on failure, logged.
// A failure is kept in wsockListenError for the info page.
int OpenListener(Works* w) {
  const int port = RemoteListenPort(w);
  TcpListener l = OpenTcpListener(htonl(BoardRootIsHost() ? INADDR_ANY : INADDR_LOOPBACK), port, kListenBacklog, false);
  w->wsockPortWanted = port;
  w->wsockListenError = l.error;
  switch (l.failed) {
    case ListenFailure::Socket: LogError("Socket open error %d", l.error); return -1;
    case ListenFailure::Bind:
      LogError("Binding error %d", l.error);
      if (l.error == EADDRINUSE) LogError("remote port %d is in use: the remote client is off", port);
      return -1;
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

// What the server shares between its connections: the per-address waits, the connections being
// served and the one session.
struct Door {
  Works* w = nullptr;
  LoginBackoff backoff;
  std::mutex lock;  // guards the slots' addresses, the session's holder and its claim (wsockSession)
  struct Slot {
    std::thread thread;               // the connection's thread; joined by the accepting thread
    std::atomic<bool> busy{false};    // the thread is serving its connection
    uint32_t address = 0;
  };
  Slot slots[kMaxConnections];
  char sessionAddress[INET_ADDRSTRLEN] = {};
  char sessionSince[16] = {};
  std::atomic<bool> endServer{false};
  ssl_ctx_st* tls = nullptr;  // the certificate's context; nullptr: plain only
};

bool Serving(Door* d) { return Running(d->w) && !d->endServer.load(); }

// Joins the threads of connections that have ended.
void JoinEnded(Door* d) {
  for (Door::Slot& s : d->slots) {
    if (s.thread.joinable() && !s.busy.load()) s.thread.join();
  }
}

// A free slot for a connection from the address, -1 when the server serves all it may: in all,
// or from that one address.
int TakeSlot(Door* d, uint32_t address) {
  JoinEnded(d);
  std::lock_guard<std::mutex> hold(d->lock);
  int free = -1, fromAddress = 0;
  for (int i = 0; i < kMaxConnections; ++i) {
    Door::Slot& s = d->slots[i];
    if (s.busy.load() || s.thread.joinable()) {
      if (s.address == address) ++fromAddress;
    } else if (free < 0) {
      free = i;
    }
  }
  if (free < 0 || fromAddress >= kMaxConnectionsPerAddress) return -1;
  d->slots[free].address = address;
  d->slots[free].busy = true;
  return free;
}

struct Peer {
  int fd = -1;
  uint32_t address = 0;  // network order
  char text[INET_ADDRSTRLEN] = {};
  int64_t acceptedMs = 0;
  NetFault fault;
  NetConn* conn = nullptr;  // the connection's thread's own, once it runs
};

enum class AcceptResult { Client, Stop, Failed };

AcceptResult AcceptClient(Door* d, int listener, Peer* peer) {
  for (;;) {
    if (!Serving(d)) return AcceptResult::Stop;
    int ready = BoardPollFd(listener, POLLIN, kStopCheckMs);
    if (ready == 0) continue;
    if (ready < 0) {
      LogError("Accept-ing error %d", errno);
      return AcceptResult::Failed;
    }
    // A bounded send buffer: frames a client does not take pile up for a few seconds at most,
    // and a client that has stopped reading is found then, not after megabytes of old status.
    // Every frame leaves in one write (no delay): a heartbeat's answer or a CAT answer goes out
    // at once instead of waiting behind the acknowledgement of the streams' last frame.
    NetPeer taken;
    int err = 0;
    NetAcceptResult result = NetAccept(listener, &taken, kClientSendBuffer, true, &err);
    if (result == NetAcceptResult::NoneWaiting) continue;
    if (result == NetAcceptResult::Failed) {
      LogError("Accept-ing error %d", err);
      if (!TransientAcceptError(err)) return AcceptResult::Failed;
      SleepWhileRunning(d->w, 100);
      continue;
    }
    peer->fd = taken.fd;
    peer->address = taken.address;
    snprintf(peer->text, sizeof peer->text, "%s", taken.text);
    peer->fault = taken.fault;
    peer->acceptedMs = BoardNowMs();
    return AcceptResult::Client;
  }
}

// Writes the handshake answer before the socket is published to the senders: no other thread
// writes to it yet. Bounded by the client read time-out.
bool WriteAnswer(NetConn* conn, const char* text, size_t length) {
  int error = 0;
  size_t done = NetWriteWithin(conn, text, length, kClientReadTimeoutMs, &error);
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
void AnswerPlainRequest(NetConn* conn, const HandshakeState& state, const char* address) {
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
  size_t done = NetWriteWithin(conn, answer.data(), answer.size(), kClientReadTimeoutMs, &error);
  if (done != answer.size()) LogError("HTTP answer cut after %zu of %zu bytes, error %d", done, answer.size(), error);
}

// Ends a WebSocket connection that is not let in with a close frame whose status code and reason
// (RFC 6455) the page shows, then closes it as after any answer.
void Refuse(NetConn* conn, uint16_t code, const char* reason) {
  uint8_t frame[2 + 125];
  size_t reasonLength = strlen(reason);
  if (reasonLength > 123) reasonLength = 123;
  frame[0] = 0x88;
  frame[1] = static_cast<uint8_t>(2 + reasonLength);
  frame[2] = static_cast<uint8_t>(code >> 8);
  frame[3] = static_cast<uint8_t>(code);
  memcpy(frame + 4, reason, reasonLength);
  int error = 0;
  NetWriteWithin(conn, frame, 4 + reasonLength, kFrameWriteBoundMs * 10, &error);
  NetCloseAfterAnswer(conn);
}

// Board time left until the deadline, at most one read time-out; 0 when it has passed.
int64_t TimeLeft(int64_t deadlineMs) {
  int64_t left = deadlineMs - BoardNowMs();
  if (left <= 0) return 0;
  return left < kClientReadTimeoutMs ? left : kClientReadTimeoutMs;
}

// The request, line by line, until it is complete, within the connection's deadline.
HandshakeResult Handshake(ClientStream* stream, const Peer& peer, HandshakeState* out) {
  HandshakeState& state = *out;
  const int64_t deadline = peer.acceptedMs + kLoginDeadlineMs;
  char line[1024];
  for (;;) {
    BoardSleepMs(10);
    memset(line, 0, sizeof line);
    size_t length = 0;
    bool complete = false;
    int64_t start = BoardNowUs();
    int64_t left = TimeLeft(deadline);
    StreamStatus status = left > 0 ? StreamReadLine(stream, line, sizeof line, &length, &complete, left)
                                   : StreamStatus::TimedOut;
    if (status == StreamStatus::Stopped) return HandshakeResult::Stopped;
    if (status == StreamStatus::TimedOut && BoardNowMs() >= deadline) {
      LogError("Request from %s not complete within %lld ms: dropped", peer.text,
               static_cast<long long>(kLoginDeadlineMs));
      return HandshakeResult::Dropped;
    }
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
  return WriteAnswer(peer.conn, answer, length) ? HandshakeResult::Answered : HandshakeResult::Dropped;
}

// Waits for the first text message, the passphrase, within the connection's deadline. Nothing
// else is acted on before it: pings get no pong, other frames are read and ignored, and a close
// ends the connection; a fragment out of order or a text that is not UTF-8 ends it with the close
// code that says so. False when no passphrase came; the connection is closed then.
bool AwaitPassphrase(ClientStream* stream, MessageAssembly* message, const Peer& peer, uint8_t* buffer,
                     ClientFrame* frame) {
  const int64_t deadline = peer.acceptedMs + kLoginDeadlineMs;
  for (;;) {
    int64_t left = TimeLeft(deadline);
    if (left == 0) {
      LogError("No passphrase from %s within %lld ms of its connection: dropped", peer.text,
               static_cast<long long>(kLoginDeadlineMs));
      NetClose(peer.conn);
      return false;
    }
    FrameResult result = ReadClientMessage(stream, message, buffer, frame, left);
    if (result == FrameResult::Failed && BoardNowMs() >= deadline) continue;  // logged above
    if (result == FrameResult::ProtocolError || result == FrameResult::BadText) {
      uint16_t code = result == FrameResult::BadText ? kCloseInvalidText : kCloseProtocolError;
      LogError("Login from %s: %s, connection closed with %u", peer.text,
               result == FrameResult::BadText ? "a text that is not UTF-8" : "a fragment out of order",
               static_cast<unsigned>(code));
      Refuse(peer.conn, code, "");
      return false;
    }
    if (result == FrameResult::Stopped || result == FrameResult::Failed || result == FrameResult::TooLong ||
        (result == FrameResult::Ok && frame->b0 == 0x88)) {
      NetClose(peer.conn);
      return false;
    }
    if (result == FrameResult::Ok && frame->b0 == 0x81) return true;
  }
}

// The session's holder as the refusal of a second client names it.
void TakeSession(Door* d, const char* address) {
  snprintf(d->sessionAddress, sizeof d->sessionAddress, "%s", address);
  FormatBoardLocalTime("%H:%M:%S", d->sessionSince, sizeof d->sessionSince);
  d->w->wsockSession = 1;
}

// Refuses a client while another holds the session; false when the session is free.
bool RefusedAsInUse(Door* d, const Peer& peer) {
  char reason[124];
  {
    std::lock_guard<std::mutex> hold(d->lock);
    if (d->w->wsockSession.load() == 0) return false;
    snprintf(reason, sizeof reason, "The station is in use by %s since %s", d->sessionAddress, d->sessionSince);
  }
  LogInfo("Client %s refused: %s", peer.text, reason);
  Refuse(peer.conn, kCloseTryAgainLater, reason);
  return true;
}

// A login from an address that must still wait after a wrong passphrase waits for the end of
// that wait before its passphrase is looked at, and its deadline starts then; only one connection
// of the address waits so, any other is refused at once. False when the connection is refused or
// the program stops; then it has been closed.
bool WaitForTurn(Door* d, Peer* peer) {
  int64_t wait = LoginWaitMs(&d->backoff, peer->address, BoardNowMs());
  if (wait == 0) return true;
  if (!LoginQueue(&d->backoff, peer->address)) {
    char reason[124];
    snprintf(reason, sizeof reason, "Wrong passphrase from this address: try again in %lld s",
             static_cast<long long>((wait + 999) / 1000));
    LogError("Login from %s refused: another of its logins waits %lld ms after a wrong passphrase", peer->text,
             static_cast<long long>(wait));
    Refuse(peer->conn, kClosePolicyViolation, reason);
    return false;
  }
  LogInfo("Login from %s waits %lld ms after a wrong passphrase", peer->text, static_cast<long long>(wait));
  while (wait > 0 && Running(d->w)) {
    BoardSleepMs(wait < kStopCheckMs ? wait : kStopCheckMs);
    wait = LoginWaitMs(&d->backoff, peer->address, BoardNowMs());
  }
  LoginUnqueue(&d->backoff, peer->address);
  if (!Running(d->w)) {
    NetClose(peer->conn);
    return false;
  }
  peer->acceptedMs = BoardNowMs();
  return true;
}

// One WebSocket connection after its 101 answer: the refusals, the passphrase, and the session,
// whose frames take the length forms of the existing client when its request was of that dialect.
void LogIn(Door* d, ClientStream* stream, Peer peer, bool legacyForms) {
  Works* w = d->w;
  if (RefusedAsInUse(d, peer) || !WaitForTurn(d, &peer)) return;
  uint8_t buffer[kReceiveBufferSize];
  ClientFrame frame;
  MessageAssembly message;
  if (!AwaitPassphrase(stream, &message, peer, buffer, &frame)) return;
  if (!PassphraseMatches(w, frame.payload, frame.length)) {
    int64_t delay = LoginFailed(&d->backoff, peer.address, BoardNowMs());
    LogError("Wrong passphrase from %s: next login from that address accepted in %lld ms", peer.text,
             static_cast<long long>(delay));
    Refuse(peer.conn, kClosePolicyViolation, "Wrong passphrase");
    return;
  }
  LoginSucceeded(&d->backoff, peer.address);
  bool taken = false;
  {
    std::lock_guard<std::mutex> hold(d->lock);
    taken = w->wsockSession.load() == 0;
    if (taken) TakeSession(d, peer.text);
  }
  if (!taken) {
    RefusedAsInUse(d, peer);
    return;
  }
  PublishClientConnection(w, peer.conn, legacyForms);
  LogInfo("Passphrase accepted from %s", peer.text);
  SessionEnd end = RunSession(w, stream, &message, peer.text);
  w->playStart = 0;
  CloseClientSocket(w);
  {
    std::lock_guard<std::mutex> hold(d->lock);
    w->wsockSession = 0;
  }
  if (end == SessionEnd::EndServer) d->endServer = true;
}

// The thread of one connection: the request within the deadline, then a page's file, or the
// WebSocket login and perhaps the session.
// A connection whose first byte is a TLS handshake record is served over TLS (https, wss), any
// other as it comes. The wait for that byte and the TLS handshake count against the deadline of
// the request. False when the connection is to be closed (logged).
bool OpenConnection(Door* d, const Peer& peer) {
  const int64_t deadline = peer.acceptedMs + kLoginDeadlineMs;
  uint8_t first = 0;
  NetStatus status = NetPeekFirstByte(peer.conn, deadline, &d->w->running, &first);
  if (status == NetStatus::TimedOut) {
    LogError("Request from %s not complete within %lld ms: dropped", peer.text, static_cast<long long>(kLoginDeadlineMs));
    return false;
  }
  if (status != NetStatus::Ok) return false;
  if (first != kTlsHandshakeRecord) return true;
  if (d->tls == nullptr) {
    LogError("TLS client %s: the remote port has no certificate, served as plain", peer.text);
    return true;
  }
  status = NetStartTls(peer.conn, d->tls, deadline, &d->w->running, peer.text);
  if (status == NetStatus::TimedOut)
    LogError("TLS handshake with %s not complete within %lld ms: dropped", peer.text,
             static_cast<long long>(kLoginDeadlineMs));
  return status == NetStatus::Ok;
}

void Connection(Door* d, int slot, Peer peer) {
  NameThisThread("wsession");
  NetConn conn;
  NetOpen(&conn, peer.fd, peer.fault);
  peer.conn = &conn;
  if (!OpenConnection(d, peer)) {
    NetClose(&conn);
    d->slots[slot].busy = false;
    return;
  }
  ClientStream stream;
  StreamOnConnection(&stream, &conn, &d->w->running);
  HandshakeState state{};
  HandshakeResult shake = Handshake(&stream, peer, &state);
  if (shake == HandshakeResult::Plain) {
    AnswerPlainRequest(&conn, state, peer.text);
    NetCloseAfterAnswer(&conn);
  } else if (shake == HandshakeResult::Answered) {
    LogIn(d, &stream, peer, state.legacy);
  } else {
    NetClose(&conn);
  }
  d->slots[slot].busy = false;
}

void Serve(Door* d, int listener) {
  while (Serving(d)) {
    Peer peer;
    if (AcceptClient(d, listener, &peer) != AcceptResult::Client) break;
    LogInfo("Connected by %s", peer.text);
    int slot = TakeSlot(d, peer.address);
    if (slot < 0) {
      LogError("Connection from %s closed: the server serves as many as it may", peer.text);
      NetConn refused;
      NetOpen(&refused, peer.fd);
      NetClose(&refused);
      continue;
    }
    d->slots[slot].thread = std::thread(Connection, d, slot, peer);
  }
}

}  // namespace

void SetRemoteListenPort(int port) { g_listenPortOverride = port; }

int RemoteListenPort(Works* w) {
  int port = g_listenPortOverride.load();
  return port >= 0 ? port : w->TcpPort.load();
}

void* Wsocket(void* arg) {
  Works* w = static_cast<Works*>(arg);
  EnsurePassphrase(w);
  LogInfo("Wsocket on port %d mode %c", RemoteListenPort(w), w->setup != nullptr ? w->setup->WebSocket.load() : '?');
  fputs("wsocket\n", stdout);
  fflush(stdout);
  SleepWhileRunning(w, 2000);
  if (!Running(w)) return nullptr;
  // TLS on the same port, from the board's own certificate (made now when there is none); ready
  // before the port is.
  ssl_ctx_st* tls = OpenTlsServerContext();
  int listener = OpenListener(w);
  if (listener < 0) {
    CloseTlsServerContext(tls);
    return nullptr;
  }

  w->wsockOnline = 0;
  w->playStart = 0;
  CloseClientSocket(w);
  auto door = std::make_unique<Door>();
  door->w = w;
  door->tls = tls;
  Serve(door.get(), listener);
  // A connection's thread sees the end of the program in its waits; one that ended the server
  // (its "RX;" failed) has ended its session already. The others are waited for.
  close(listener);
  for (Door::Slot& s : door->slots) {
    if (s.thread.joinable()) s.thread.join();
  }
  w->wsockOnline = 0;
  CloseClientSocket(w);
  CloseTlsServerContext(door->tls);
  w->wsockListenPort = 0;
  return nullptr;
}
