// The control port: a small TCP server speaking Hamlib's network amplifier protocol, off unless a port is given on the command line.
#include "remote/ampctl_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/net_stream.h"
#include "platform/net_watch.h"
#include "platform/tcp_listener.h"
#include "platform/thread_name.h"
#include "remote/ampctl_answer.h"
#include "remote/ampctl_state.h"

namespace {

// Waits are cut into slices of this length so that the end of the run is seen.
constexpr int64_t kStopCheckMs = 200;
constexpr int kBacklog = 8;

struct Client {
  NetConn conn;  // conn.fd -1: the slot is free
  char line[kAmpctlLineMax + 1];
  size_t lineLength = 0;
  AmpctlAnswer answer;  // the answer being written
  size_t sent = 0;
  int64_t lastLineMs = 0;  // board time of the last complete line taken, or of the connection
  bool closeAfterAnswer = false;
  char peer[INET_ADDRSTRLEN] = {};
};

// Connection events logged per minute of board time at most: a client that connects in a loop
// does not flood the log.
constexpr int kLogLinesPerMinute = 20;

struct Server {
  int port = -1;
  std::string address;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<int> listenPort{0};
  Client clients[kAmpctlClients];
  long refused = 0;  // connections closed for lack of a free slot, since the last log line
  int64_t logWindowMs = 0;
  int logLines = 0;
};

// Never freed: an end of the program that skips the controller's shutdown must not destroy a
// running thread's object.
Server& TheServer() {
  static Server* server = new Server;
  return *server;
}

bool Running(Works* w) { return w->running.load() != 0 && !TheServer().stop.load(); }

// Whether one more connection event may be logged in this minute; the first one over the limit
// says so.
bool MayLog() {
  Server& s = TheServer();
  int64_t now = BoardNowMs();
  if (now - s.logWindowMs >= 60000) {
    s.logWindowMs = now;
    s.logLines = 0;
  }
  if (++s.logLines <= kLogLinesPerMinute) return true;
  if (s.logLines == kLogLinesPerMinute + 1) LogInfo("Control port: more connections this minute, not logged");
  return false;
}

// The listening socket, non-blocking, on the address and port given. -1 on failure, logged.
int OpenListener(Server* s) {
  in_addr address{};
  if (inet_pton(AF_INET, s->address.c_str(), &address) != 1) {
    LogError("Control port: %s is not an IPv4 address; the port stays closed", s->address.c_str());
    return -1;
  }
  TcpListener l = OpenTcpListener(address.s_addr, s->port, kBacklog, true);
  if (l.failed == ListenFailure::Socket) {
    LogError("Control port: socket error %d", l.error);
    return -1;
  }
  if (l.failed != ListenFailure::None) {
    LogError("Control port: cannot listen on %s:%d, error %d (%s); the port stays closed", s->address.c_str(),
             s->port, l.error, strerror(l.error));
    return -1;
  }
  s->listenPort = l.port;
  LogInfo("Control port listening on %s:%d (Hamlib network amplifier protocol, no authentication)",
          s->address.c_str(), s->listenPort.load());
  return l.fd;
}

void Drop(int watch, Client* c, const char* why) {
  if (MayLog()) LogInfo("Control port: %s %s", c->peer, why);
  NetWatchRemove(watch, c->conn.fd);
  NetCloseNow(&c->conn);
}

// Waits for input while nothing is left to write, for room to write while an answer is pending.
void Watch(int watch, Client* c, int slot) {
  NetWatchChange(watch, c->conn.fd, static_cast<uint32_t>(slot + 1), c->sent < c->answer.length);
}

void Accept(int watch, int listener, Server* s) {
  for (;;) {
    // Each answer goes out whole at once (no delay): a client waits for it before its next
    // command.
    NetPeer peer;
    int error = 0;
    NetAcceptResult taken = NetAccept(listener, &peer, 0, true, &error);
    if (taken != NetAcceptResult::Client) {
      if (taken == NetAcceptResult::Failed && error != EINTR && error != ECONNABORTED)
        LogError("Control port: accept error %d (%s)", error, strerror(error));
      return;
    }
    int slot = 0;
    while (slot < kAmpctlClients && s->clients[slot].conn.fd >= 0) ++slot;
    if (slot == kAmpctlClients) {
      // Every slot is taken: the connection ends at once, and the refusals are logged in
      // groups so that a flood of connections does not flood the log.
      close(peer.fd);
      if (s->refused++ % 100 == 0) LogInfo("Control port: %d clients connected, further connections closed", kAmpctlClients);
      continue;
    }
    Client* c = &s->clients[slot];
    NetOpen(&c->conn, peer.fd, peer.fault);
    c->lineLength = 0;
    c->answer.length = 0;
    c->sent = 0;
    c->closeAfterAnswer = false;
    c->lastLineMs = BoardNowMs();
    snprintf(c->peer, sizeof c->peer, "%s", peer.text);
    if (!NetWatchAdd(watch, c->conn.fd, static_cast<uint32_t>(slot + 1), false)) {
      LogError("Control port: cannot watch a client, error %d", errno);
      NetClose(&c->conn);
      continue;
    }
    if (MayLog()) LogInfo("Control port: client %s connected", c->peer);
  }
}

// Writes what the socket takes of the pending answer. False when the client is gone.
bool Flush(int watch, Client* c) {
  while (c->sent < c->answer.length) {
    size_t put = 0;
    if (NetWriteSome(&c->conn, c->answer.text + c->sent, c->answer.length - c->sent, &put) == NetStatus::Ok) {
      if (put == 0) return true;  // the socket is full: the rest when it has room
      c->sent += put;
      continue;
    }
    Drop(watch, c, "write failed, connection closed");
    return false;
  }
  if (c->closeAfterAnswer) {
    Drop(watch, c, "connection closed");
    return false;
  }
  return true;
}

// Answers the complete lines received, one at a time: the next line is read only once the
// answer to the last one has gone out, so that a client that does not read holds only its own
// answer. False when the client is gone.
bool AnswerLines(int watch, Works* w, Client* c) {
  while (c->sent >= c->answer.length) {
    char* end = static_cast<char*>(memchr(c->line, '\n', c->lineLength));
    if (end == nullptr) {
      if (c->lineLength > kAmpctlLineMax) {
        // No end of line within the limit: the protocol's error, then the end of the connection.
        strcpy(c->answer.text, "RPRT -1\n");
        c->answer.length = strlen(c->answer.text);
        c->sent = 0;
        c->closeAfterAnswer = true;
        if (MayLog())
          LogInfo("Control port: %s sent a line longer than %d characters", c->peer, static_cast<int>(kAmpctlLineMax));
        return Flush(watch, c);
      }
      return true;
    }
    size_t length = static_cast<size_t>(end - c->line);
    // Only a whole line keeps the connection: bytes that never end a line, or answers taken a
    // byte at a time, would let a few clients hold every slot.
    c->lastLineMs = BoardNowMs();
    AmpctlAnswerLine(c->line, length, AmpctlPeerOf(w), &c->answer);
    c->sent = 0;
    c->closeAfterAnswer = c->answer.close;
    c->lineLength -= length + 1;
    memmove(c->line, end + 1, c->lineLength);
    if (!Flush(watch, c)) return false;
  }
  return true;
}

void Receive(int watch, Works* w, Client* c) {
  size_t room = sizeof c->line - c->lineLength;
  size_t got = 0;
  NetStatus status = NetReadSome(&c->conn, c->line + c->lineLength, room, &got);
  if (status == NetStatus::Closed) {
    Drop(watch, c, "disconnected");
    return;
  }
  if (status != NetStatus::Ok) {
    if (status == NetStatus::Failed) Drop(watch, c, "read failed, connection closed");
    return;
  }
  c->lineLength += got;
  AnswerLines(watch, w, c);
}

void Serve(Works* w) {
  NameThisThread("ampctl");
  Server* s = &TheServer();
  int listener = OpenListener(s);
  if (listener < 0) return;
  int watch = NetWatchOpen();
  if (watch < 0 || !NetWatchAdd(watch, listener, 0, false)) {
    LogError("Control port: cannot watch the listening socket, error %d; the port stays closed", errno);
    NetWatchClose(watch);
    close(listener);
    s->listenPort = 0;
    return;
  }
  while (Running(w)) {
    // One wait on the board clock for the listener and every client.
    NetReady ready[kAmpctlClients + 1];
    int n = NetWatchWait(watch, kStopCheckMs, ready, kAmpctlClients + 1);
    for (int i = 0; i < n; ++i) {
      uint32_t id = ready[i].id;
      if (id == 0) {
        Accept(watch, listener, s);
        continue;
      }
      Client* c = &s->clients[id - 1];
      if (c->conn.fd < 0) continue;
      if (ready[i].hungUp && !ready[i].readable) {
        Drop(watch, c, "connection lost");
        continue;
      }
      if (c->sent < c->answer.length) {
        if (Flush(watch, c)) AnswerLines(watch, w, c);
      } else {
        Receive(watch, w, c);
      }
      if (c->conn.fd >= 0) Watch(watch, c, static_cast<int>(id - 1));
    }
    int64_t now = BoardNowMs();
    for (Client& c : s->clients)
      if (c.conn.fd >= 0 && now - c.lastLineMs > kAmpctlIdleMs) Drop(watch, &c, "idle, connection closed");
  }
  for (Client& c : s->clients)
    if (c.conn.fd >= 0) Drop(watch, &c, "connection closed at the end of the run");
  NetWatchClose(watch);
  close(listener);
  s->listenPort = 0;
  LogInfo("Control port closed");
}

}  // namespace

void SetAmpctlListen(int port, const char* address) {
  Server& s = TheServer();
  s.port = port;
  s.address = address != nullptr && address[0] != '\0' ? address : "127.0.0.1";
}

void StartAmpctlServer(Works* works) {
  Server& s = TheServer();
  if (s.port < 0 || s.thread.joinable()) return;
  s.stop = false;
  s.thread = std::thread(Serve, works);
}

void StopAmpctlServer() {
  Server& s = TheServer();
  s.stop = true;
  if (s.thread.joinable()) s.thread.join();
}

int AmpctlListenPort() { return TheServer().listenPort.load(); }
