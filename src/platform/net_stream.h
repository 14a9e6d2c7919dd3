// A connection of one of the controller's TCP servers, plain or TLS: accept with its address, the first byte peeked, the TLS handshake within a deadline, reads and bounded writes that never block, the close; and the faults a test can give a connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct ssl_st;
struct ssl_ctx_st;

// A fault of the network under a connection, for tests: the client stops taking and sending
// bytes (Stall), or the connection breaks (Reset), once the server has written afterBytes to it.
enum class NetFaultKind { None, Stall, Reset };
struct NetFault {
  NetFaultKind kind = NetFaultKind::None;
  uint64_t afterBytes = 0;
};

// The fault the next connections accepted by any server get, as many as given (then none
// again); NetInjectFault({}) takes back what is left. Tests only.
void NetInjectFault(NetFault fault, int connections = 1);

enum class NetStatus {
  Ok,
  TimedOut,  // nothing came, or nothing could go, within the time given
  Closed,    // the peer ended the connection
  Failed,    // the connection failed (errno in NetConn::lastErrno)
  Stopped,   // the running flag dropped to 0
};

struct NetConn {
  int fd = -1;
  ssl_st* tls = nullptr;  // set once the TLS handshake has succeeded
  // One thread at a time in the TLS object: the connection's reader and the frame senders.
  std::mutex tlsLock;
  NetFault fault;
  std::atomic<uint64_t> written{0};  // bytes the socket took, for the fault's start
  std::atomic<bool> broken{false};   // a Reset fault has struck
  std::atomic<bool> shut{false};     // NetShutdown: a stall no longer holds the reader
  int lastErrno = 0;
};

// One connection taken from a listening socket, with the fault it is to get.
struct NetPeer {
  int fd = -1;
  uint32_t address = 0;  // IPv4, network order
  char text[16] = {};    // the address as text
  NetFault fault;
};

enum class NetAcceptResult { Client, NoneWaiting, Failed };

// Takes one waiting connection (close-on-exec, non-blocking) and its address; NoneWaiting when
// there is none now; Failed with errno in *error otherwise. sendBuffer > 0 bounds the
// socket's send buffer; noDelay sends every write at once (TCP_NODELAY).
NetAcceptResult NetAccept(int listener, NetPeer* peer, int sendBuffer, bool noDelay, int* error);

// A connection over a connected socket (plain until NetStartTls), with the fault given.
void NetOpen(NetConn* conn, int fd, NetFault fault = {});

// Waits up to deadlineMs (board time) for the connection's first byte and gives it without
// taking it; running (when given) dropping to 0 stops the wait.
NetStatus NetPeekFirstByte(NetConn* conn, int64_t deadlineMs, const std::atomic<int32_t>* running, uint8_t* byte);

// The first byte of a TLS client: a handshake record.
constexpr uint8_t kTlsHandshakeRecord = 0x16;

// The TLS handshake as server with the context's certificate, within deadlineMs (board time).
// Ok: every read and write after it goes through TLS. On failure the reason is logged with the
// peer's address; the connection is still to be closed.
NetStatus NetStartTls(NetConn* conn, ssl_ctx_st* context, int64_t deadlineMs, const std::atomic<int32_t>* running,
                      const char* peerText);

// Waits up to waitMs (board time) until bytes can be read: > 0 ready (or the connection has
// ended, which the read then says), 0 not within the wait, < 0 failed (errno set).
int NetWaitReadable(NetConn* conn, int64_t waitMs);
// Reads what is there without waiting, at most max bytes: Ok with *got > 0; TimedOut when
// nothing is there yet; Closed; Failed.
NetStatus NetReadSome(NetConn* conn, void* dst, size_t max, size_t* got);

// Writes without waiting: Ok with *put bytes taken (perhaps 0 when the socket is full).
NetStatus NetWriteSome(NetConn* conn, const void* data, size_t length, size_t* put);
// Writes bytes, waiting for room but never past boundMs of board time in all; returns the bytes
// taken, with the error in *error (0 when the time ran out or all went). Never raises SIGPIPE.
size_t NetWriteWithin(NetConn* conn, const void* data, size_t length, int64_t boundMs, int* error);
// True when the socket has room for more (a third of its buffer free, as poll reports it).
bool NetHasRoom(NetConn* conn);

// Both directions shut down at once, without a TLS close: a reader of the connection sees its
// end. The descriptor stays open until NetClose.
void NetShutdown(NetConn* conn);
// The end after an answer: the TLS close (when TLS), the sending side shut down, what the
// client still sends read and thrown away for a moment (so that the close does not reset the
// connection before the client has read the answer), then NetClose.
void NetCloseAfterAnswer(NetConn* conn);
// The end without waiting (a server that serves many connections from one thread): what the
// client sent and was not read is taken first, so that the close does not reset the connection
// before the last answer has reached the client; then the sending side is shut down and the
// connection closed.
void NetCloseNow(NetConn* conn);
// Frees the TLS object and closes the socket; the connection is empty afterwards. Returns
// close()'s result (0 also when there was nothing to close).
int NetClose(NetConn* conn);
