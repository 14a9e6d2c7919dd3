// A server's connection: the socket calls of accept, peek, read, write and close; TLS through a BIO of our own over the same calls, so that faults injected for tests strike plain and TLS alike.
#include "platform/net_stream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/board_clock.h"
#include "platform/log.h"

namespace {

// A wait looks at the running flag at least this often.
constexpr int64_t kRunningCheckMs = 200;

std::mutex g_faultLock;
NetFault g_nextFault;
int g_faultsLeft = 0;

NetFault TakeInjectedFault() {
  std::lock_guard<std::mutex> hold(g_faultLock);
  if (g_faultsLeft <= 0) return NetFault{};
  --g_faultsLeft;
  return g_nextFault;
}

// A stalled connection takes and gives nothing, until the server shuts it down: then its reader
// sees the end, as it would on a real one.
bool Stalled(const NetConn* c) {
  return c->fault.kind == NetFaultKind::Stall && c->written.load() >= c->fault.afterBytes && !c->shut.load();
}

// The connection breaks as a reset would break it: both directions end, and every later call
// fails as the kernel fails it.
void Break(NetConn* c) {
  if (!c->broken.exchange(true)) shutdown(c->fd, SHUT_RDWR);
}

// The bytes a fault still lets through, all of them without one.
size_t FaultRoom(const NetConn* c, size_t length) {
  if (c->fault.kind == NetFaultKind::None) return length;
  uint64_t written = c->written.load();
  uint64_t left = written < c->fault.afterBytes ? c->fault.afterBytes - written : 0;
  return static_cast<size_t>(std::min<uint64_t>(length, left));
}

// send() without waiting and without SIGPIPE, through the injected fault. -1 with errno as
// send() sets it.
ssize_t RawSend(NetConn* c, const void* data, size_t length) {
  if (c->broken.load()) {
    errno = ECONNRESET;
    return -1;
  }
  size_t room = FaultRoom(c, length);
  if (room == 0 && length > 0) {
    if (c->fault.kind == NetFaultKind::Reset) {
      Break(c);
      errno = ECONNRESET;
    } else {
      errno = EAGAIN;
    }
    return -1;
  }
  ssize_t n = send(c->fd, data, room, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) c->written += static_cast<uint64_t>(n);
  return n;
}

ssize_t RawRecv(NetConn* c, void* dst, size_t max) {
  if (c->broken.load()) {
    errno = ECONNRESET;
    return -1;
  }
  if (Stalled(c)) {
    errno = EAGAIN;
    return -1;
  }
  return recv(c->fd, dst, max, MSG_DONTWAIT);
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Waits for the socket itself (not for bytes TLS holds already). A stalled connection never
// becomes ready: the wait is slept through. A broken one is ready at once.
int WaitSocket(NetConn* c, short events, int64_t waitMs) {
  if (c->broken.load()) return 1;
  if (Stalled(c)) {
    BoardSleepMs(waitMs);
    return 0;
  }
  return BoardPollFd(c->fd, events, waitMs);
}

// ---- the BIO: TLS records over RawSend and RawRecv ----

int BioWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  auto* c = static_cast<NetConn*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n = RawSend(c, data, length);
  if (n > 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return 0;
}

int BioRead(BIO* bio, char* dst, size_t max, size_t* got) {
  auto* c = static_cast<NetConn*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n = RawRecv(c, dst, max);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return 1;
  }
  if (n < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return 0;
}

long BioControl(BIO*, int command, long, void*) {
  // Writes go straight to the socket: there is nothing to flush.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* ConnectionMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vexmor connection");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, BioWrite);
      BIO_meth_set_read_ex(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
    }
    return m;
  }();
  return method;
}

// The reason of the last TLS failure of this thread, for the log.
void TlsReason(char* out, size_t size) {
  unsigned long code = ERR_get_error();
  if (code == 0) {
    snprintf(out, size, "%s", errno != 0 ? strerror(errno) : "connection ended");
  } else {
    ERR_error_string_n(code, out, size);
  }
  ERR_clear_error();
}

}  // namespace

void NetInjectFault(NetFault fault, int connections) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  g_nextFault = fault;
  g_faultsLeft = fault.kind == NetFaultKind::None ? 0 : connections;
}

NetAcceptResult NetAccept(int listener, NetPeer* peer, int sendBuffer, bool noDelay, int* error) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  *error = 0;
  int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NetAcceptResult::NoneWaiting;
    *error = errno;
    return NetAcceptResult::Failed;
  }
  if (inet_ntop(AF_INET, &from.sin_addr, peer->text, sizeof peer->text) == nullptr) {
    *error = errno;
    close(fd);
    return NetAcceptResult::Failed;
  }
  if (sendBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  if (noDelay) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  peer->fd = fd;
  peer->address = from.sin_addr.s_addr;
  peer->fault = TakeInjectedFault();
  return NetAcceptResult::Client;
}

void NetOpen(NetConn* conn, int fd, NetFault fault) {
  conn->fd = fd;
  conn->tls = nullptr;
  conn->fault = fault;
  conn->written = 0;
  conn->broken = false;
  conn->shut = false;
  conn->lastErrno = 0;
}

NetStatus NetPeekFirstByte(NetConn* conn, int64_t deadlineMs, const std::atomic<int32_t>* running, uint8_t* byte) {
  for (;;) {
    if (running != nullptr && running->load() == 0) return NetStatus::Stopped;
    int64_t left = deadlineMs - BoardNowMs();
    if (left <= 0) return NetStatus::TimedOut;
    int ready = WaitSocket(conn, POLLIN, std::min(left, kRunningCheckMs));
    if (ready < 0) {
      conn->lastErrno = errno;
      return NetStatus::Failed;
    }
    if (ready == 0) continue;
    if (conn->broken.load()) {
      conn->lastErrno = ECONNRESET;
      return NetStatus::Failed;
    }
    ssize_t n = recv(conn->fd, byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 1) return NetStatus::Ok;
    if (n == 0) return NetStatus::Closed;
    if (!WouldBlock(errno)) {
      conn->lastErrno = errno;
      return NetStatus::Failed;
    }
  }
}

NetStatus NetStartTls(NetConn* conn, ssl_ctx_st* context, int64_t deadlineMs, const std::atomic<int32_t>* running,
                      const char* peerText) {
  SSL* ssl = SSL_new(context);
  BIO* bio = ConnectionMethod() != nullptr ? BIO_new(ConnectionMethod()) : nullptr;
  if (ssl == nullptr || bio == nullptr) {
    LogError("TLS for %s: no memory for its state", peerText);
    BIO_free(bio);
    SSL_free(ssl);
    return NetStatus::Failed;
  }
  BIO_set_data(bio, conn);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  for (;;) {
    if (running != nullptr && running->load() == 0) {
      SSL_free(ssl);
      return NetStatus::Stopped;
    }
    ERR_clear_error();
    errno = 0;
    int r = SSL_accept(ssl);
    if (r == 1) {
      std::lock_guard<std::mutex> hold(conn->tlsLock);
      conn->tls = ssl;
      return NetStatus::Ok;
    }
    int e = SSL_get_error(ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      char reason[160];
      TlsReason(reason, sizeof reason);
      LogError("TLS handshake with %s failed: %s", peerText, reason);
      conn->lastErrno = EPROTO;
      SSL_free(ssl);
      return NetStatus::Failed;
    }
    int64_t left = deadlineMs - BoardNowMs();
    if (left <= 0) {
      SSL_free(ssl);
      return NetStatus::TimedOut;
    }
    if (WaitSocket(conn, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, std::min(left, kRunningCheckMs)) < 0) {
      conn->lastErrno = errno;
      SSL_free(ssl);
      return NetStatus::Failed;
    }
  }
}

int NetWaitReadable(NetConn* conn, int64_t waitMs) {
  if (conn->tls != nullptr) {
    std::lock_guard<std::mutex> hold(conn->tlsLock);
    if (SSL_has_pending(conn->tls) != 0) return 1;
  }
  return WaitSocket(conn, POLLIN, waitMs);
}

NetStatus NetReadSome(NetConn* conn, void* dst, size_t max, size_t* got) {
  *got = 0;
  if (conn->tls == nullptr) {
    ssize_t n = RawRecv(conn, dst, max);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return NetStatus::Ok;
    }
    if (n == 0) return NetStatus::Closed;
    if (WouldBlock(errno)) return NetStatus::TimedOut;
    conn->lastErrno = errno;
    return NetStatus::Failed;
  }
  std::lock_guard<std::mutex> hold(conn->tlsLock);
  ERR_clear_error();
  errno = 0;
  int r = SSL_read_ex(conn->tls, dst, max, got);
  if (r == 1) return NetStatus::Ok;
  int e = SSL_get_error(conn->tls, r);
  int err = errno;
  ERR_clear_error();
  switch (e) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return NetStatus::TimedOut;
    case SSL_ERROR_ZERO_RETURN:
      return NetStatus::Closed;
    case SSL_ERROR_SYSCALL:
      if (err == 0) return NetStatus::Closed;
      conn->lastErrno = err;
      return NetStatus::Failed;
    default:
      conn->lastErrno = EPROTO;
      return NetStatus::Failed;
  }
}

NetStatus NetWriteSome(NetConn* conn, const void* data, size_t length, size_t* put) {
  *put = 0;
  if (length == 0) return NetStatus::Ok;
  if (conn->tls == nullptr) {
    ssize_t n = RawSend(conn, data, length);
    if (n >= 0) {
      *put = static_cast<size_t>(n);
      return NetStatus::Ok;
    }
    return WouldBlock(errno) ? NetStatus::Ok : NetStatus::Failed;
  }
  std::lock_guard<std::mutex> hold(conn->tlsLock);
  ERR_clear_error();
  errno = 0;
  int r = SSL_write_ex(conn->tls, data, length, put);
  if (r == 1) return NetStatus::Ok;
  int e = SSL_get_error(conn->tls, r);
  int err = errno;
  ERR_clear_error();
  *put = 0;
  if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return NetStatus::Ok;
  errno = e == SSL_ERROR_SYSCALL && err != 0 ? err : EPIPE;
  return NetStatus::Failed;
}

size_t NetWriteWithin(NetConn* conn, const void* data, size_t length, int64_t boundMs, int* error) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const int64_t deadline = BoardNowMs() + boundMs;
  size_t sent = 0;
  *error = 0;
  while (sent < length) {
    size_t put = 0;
    if (NetWriteSome(conn, bytes + sent, length - sent, &put) == NetStatus::Failed) {
      *error = errno;
      break;
    }
    if (put > 0) {
      sent += put;
      continue;
    }
    // The socket's buffer is full: wait for room, but not past the bound.
    const int64_t remaining = deadline - BoardNowMs();
    if (remaining <= 0) break;
    if (WaitSocket(conn, POLLOUT, remaining) < 0) {
      *error = errno;
      break;
    }
  }
  return sent;
}

bool NetHasRoom(NetConn* conn) {
  if (conn->broken.load()) return true;  // the write finds the reset
  if (Stalled(conn)) return false;
  pollfd p{conn->fd, POLLOUT, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

void NetShutdown(NetConn* conn) {
  conn->shut = true;
  if (conn->fd >= 0) shutdown(conn->fd, SHUT_RDWR);
}

void NetCloseAfterAnswer(NetConn* conn) {
  if (conn->fd < 0) return;
  if (conn->tls != nullptr) {
    std::lock_guard<std::mutex> hold(conn->tlsLock);
    ERR_clear_error();
    SSL_shutdown(conn->tls);  // the close notice, if the socket takes it now
    ERR_clear_error();
  }
  shutdown(conn->fd, SHUT_WR);
  char sink[512];
  for (int reads = 0; reads < 16 && WaitSocket(conn, POLLIN, 100) > 0; ++reads) {
    if (RawRecv(conn, sink, sizeof sink) <= 0) break;
  }
  NetClose(conn);
}

void NetCloseNow(NetConn* conn) {
  if (conn->fd < 0) return;
  char unread[4096];
  for (int i = 0; i < 64 && RawRecv(conn, unread, sizeof unread) > 0; ++i) {
  }
  shutdown(conn->fd, SHUT_WR);
  NetClose(conn);
}

int NetClose(NetConn* conn) {
  {
    std::lock_guard<std::mutex> hold(conn->tlsLock);
    if (conn->tls != nullptr) SSL_free(conn->tls);
    conn->tls = nullptr;
  }
  int rc = 0;
  if (conn->fd >= 0) rc = close(conn->fd);
  conn->fd = -1;
  return rc;
}
