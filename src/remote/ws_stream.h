// The byte stream from one remote client: a connection, plain or TLS (or, for tests and fuzzing, a span of memory) read through one buffer, line by line during the handshake and byte-exact for the frames after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/net_stream.h"

// Every read of the client waits at most this long (board time) for its bytes.
constexpr int64_t kClientReadTimeoutMs = 12000;

enum class StreamStatus {
  Ok,
  TimedOut,  // the bytes did not come within the time-out
  Closed,    // the client closed the connection (or the memory span is used up)
  Failed,    // the socket failed (errno kept in ClientStream::lastErrno)
  Stopped,   // the program is shutting down
};

struct ClientStream {
  NetConn* conn = nullptr;              // the client's connection; nullptr reads from mem
  NetConn own;                          // the connection of a socket given by its descriptor
  const uint8_t* mem = nullptr;         // the memory source when conn is nullptr
  size_t memLength = 0;
  const std::atomic<int32_t>* running = nullptr;  // when given, 0 stops every wait
  uint8_t buffer[2048];                 // bytes read from the socket, not yet consumed
  size_t start = 0, end = 0;
  int lastErrno = 0;
};

// A stream over a connection (plain or TLS), a connected socket of its own, or memory.
void StreamOnConnection(ClientStream* stream, NetConn* conn, const std::atomic<int32_t>* running);
void StreamOnSocket(ClientStream* stream, int fd, const std::atomic<int32_t>* running);
void StreamOnMemory(ClientStream* stream, const uint8_t* data, size_t length);

// Reads exactly n bytes into dst, waiting at most timeoutMs for them all.
StreamStatus StreamReadExact(ClientStream* stream, void* dst, size_t n, int64_t timeoutMs);

// Reads and throws away exactly n bytes, with the same time-out.
StreamStatus StreamSkip(ClientStream* stream, uint64_t n, int64_t timeoutMs);

// Reads one line: bytes up to and including a line feed, at most max - 1 of them, into dst with
// a terminating zero; *length is the number of bytes stored, *complete is true when the line
// ended with its line feed (false: the line was longer than max - 1 and the rest follows).
StreamStatus StreamReadLine(ClientStream* stream, char* dst, size_t max, size_t* length, bool* complete,
                            int64_t timeoutMs);
