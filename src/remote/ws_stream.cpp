// The byte stream from one remote client: the buffer, its refill from the socket (or memory) and the reads of exact spans and of lines.
#include "remote/ws_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/board_clock.h"
#include "platform/net_stream.h"

namespace {

// A wait for bytes looks at the running flag at least this often.
constexpr int64_t kRunningCheckMs = 200;

size_t Buffered(const ClientStream* stream) { return stream->end - stream->start; }

// The board time a call's wait ends at; a time-out too long to add stays without end.
int64_t DeadlineAfter(int64_t timeoutMs) {
  int64_t now = BoardNowMs();
  return timeoutMs > INT64_MAX - now ? INT64_MAX : now + timeoutMs;
}

StreamStatus FillFromMemory(ClientStream* stream) {
  if (stream->memLength == 0) return StreamStatus::Closed;
  size_t n = std::min(stream->memLength, sizeof stream->buffer - stream->end);
  memcpy(stream->buffer + stream->end, stream->mem, n);
  stream->mem += n;
  stream->memLength -= n;
  stream->end += n;
  return StreamStatus::Ok;
}

// Waits for the connection's next bytes until the board time deadlineMs and appends what one
// read gives.
StreamStatus FillFromConnection(ClientStream* stream, int64_t deadlineMs) {
  for (;;) {
    if (stream->running != nullptr && stream->running->load() == 0) return StreamStatus::Stopped;
    int64_t left = deadlineMs - BoardNowMs();
    int64_t slice = std::clamp<int64_t>(left, 0, kRunningCheckMs);
    int ready = NetWaitReadable(stream->conn, slice);
    if (ready < 0) {
      stream->lastErrno = errno;
      return StreamStatus::Failed;
    }
    if (ready > 0) {
      size_t got = 0;
      NetStatus status = NetReadSome(stream->conn, stream->buffer + stream->end, sizeof stream->buffer - stream->end, &got);
      if (status == NetStatus::Ok) {
        stream->end += got;
        return StreamStatus::Ok;
      }
      if (status == NetStatus::Closed) return StreamStatus::Closed;
      if (status == NetStatus::Failed) {
        stream->lastErrno = stream->conn->lastErrno;
        return StreamStatus::Failed;
      }
    }
    if (BoardNowMs() >= deadlineMs) return StreamStatus::TimedOut;
  }
}

// Makes at least one unread byte available, waiting until deadlineMs. The buffer is refilled
// only once it is used up, from its start.
StreamStatus Fill(ClientStream* stream, int64_t deadlineMs) {
  if (Buffered(stream) > 0) return StreamStatus::Ok;
  stream->start = stream->end = 0;
  return stream->conn == nullptr ? FillFromMemory(stream) : FillFromConnection(stream, deadlineMs);
}

// Takes n bytes from the stream, copied to dst unless dst is null.
StreamStatus Take(ClientStream* stream, uint8_t* dst, uint64_t n, int64_t timeoutMs) {
  const int64_t deadline = DeadlineAfter(timeoutMs);
  while (n > 0) {
    StreamStatus status = Fill(stream, deadline);
    if (status != StreamStatus::Ok) return status;
    size_t part = static_cast<size_t>(std::min<uint64_t>(n, Buffered(stream)));
    if (dst != nullptr) {
      memcpy(dst, stream->buffer + stream->start, part);
      dst += part;
    }
    stream->start += part;
    n -= part;
  }
  return StreamStatus::Ok;
}

}  // namespace

void StreamOnConnection(ClientStream* stream, NetConn* conn, const std::atomic<int32_t>* running) {
  stream->conn = conn;
  stream->mem = nullptr;
  stream->memLength = 0;
  stream->running = running;
  stream->start = stream->end = 0;
  stream->lastErrno = 0;
}

void StreamOnSocket(ClientStream* stream, int fd, const std::atomic<int32_t>* running) {
  NetOpen(&stream->own, fd);
  StreamOnConnection(stream, &stream->own, running);
}

void StreamOnMemory(ClientStream* stream, const uint8_t* data, size_t length) {
  stream->conn = nullptr;
  stream->mem = data;
  stream->memLength = data != nullptr ? length : 0;
  stream->running = nullptr;
  stream->start = stream->end = 0;
  stream->lastErrno = 0;
}

StreamStatus StreamReadExact(ClientStream* stream, void* dst, size_t n, int64_t timeoutMs) {
  return Take(stream, static_cast<uint8_t*>(dst), n, timeoutMs);
}

StreamStatus StreamSkip(ClientStream* stream, uint64_t n, int64_t timeoutMs) {
  return Take(stream, nullptr, n, timeoutMs);
}

StreamStatus StreamReadLine(ClientStream* stream, char* dst, size_t max, size_t* length, bool* complete,
                            int64_t timeoutMs) {
  *length = 0;
  *complete = false;
  if (max == 0) return StreamStatus::Ok;
  dst[0] = '\0';
  const int64_t deadline = DeadlineAfter(timeoutMs);
  size_t stored = 0;
  StreamStatus status = StreamStatus::Ok;
  while (stored < max - 1 && !*complete) {
    status = Fill(stream, deadline);
    if (status != StreamStatus::Ok) break;
    const uint8_t* from = stream->buffer + stream->start;
    size_t part = std::min(Buffered(stream), max - 1 - stored);
    const void* feed = memchr(from, '\n', part);
    if (feed != nullptr) {
      part = static_cast<size_t>(static_cast<const uint8_t*>(feed) - from) + 1;
      *complete = true;
    }
    memcpy(dst + stored, from, part);
    stored += part;
    stream->start += part;
  }
  dst[stored] = '\0';
  *length = stored;
  return status;
}
