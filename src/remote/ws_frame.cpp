// Reading one client frame into the receive buffer: the two header bytes, the extended length, the masking key and the payload, unmasked; a frame too long for the buffer is read past or ends the connection.
#include "remote/ws_frame.h"

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace {

constexpr size_t kMaskKeyLength = 4;

// The error number a failed read is logged with: the socket's errno, EAGAIN for a time-out (as a
// socket receive time-out reports it), 0 for a closed connection.
int ReadErrno(const ClientStream* stream, StreamStatus status) {
  switch (status) {
    case StreamStatus::Failed:
      return stream->lastErrno;
    case StreamStatus::TimedOut:
      return EAGAIN;
    default:
      return 0;
  }
}

FrameResult Failure(StreamStatus status) {
  return status == StreamStatus::Stopped ? FrameResult::Stopped : FrameResult::Failed;
}

// A read of the header (two bytes, the extended length, the key) that did not complete.
FrameResult HeaderFailure(const ClientStream* stream, StreamStatus status) {
  if (status != StreamStatus::Stopped) LogError("TCP read Error 2a %d", ReadErrno(stream, status));
  return Failure(status);
}

// A read of the payload (or of the bytes of a frame read past) that did not complete.
FrameResult PayloadFailure(const ClientStream* stream, StreamStatus status, int lengthCode) {
  if (status != StreamStatus::Stopped) {
    int err = ReadErrno(stream, status);
    if (lengthCode < 126) {
      LogError("TCP read Error 3a %d", err);
    } else {
      LogError("TCP read Error 4a %d", err);
      LogError("TCP read Error 6a %d", err);
    }
  }
  return Failure(status);
}

uint64_t BigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

FrameResult ReadClientFrame(ClientStream* stream, uint8_t* buffer, ClientFrame* frame, int64_t timeoutMs) {
  memset(buffer, 0, kReceiveBufferSize);
  *frame = ClientFrame{};

  StreamStatus status = StreamReadExact(stream, buffer, 2, timeoutMs);
  if (status != StreamStatus::Ok) return HeaderFailure(stream, status);
  frame->b0 = buffer[0];
  frame->b1 = buffer[1];
  frame->lengthCode = buffer[1] & 0x7F;
  size_t at = 2;

  // The extended length: 16 bits after code 126, 64 bits after code 127, big-endian.
  size_t extended = frame->lengthCode == 126 ? 2 : frame->lengthCode == 127 ? 8 : 0;
  if (extended > 0) {
    status = StreamReadExact(stream, buffer + at, extended, timeoutMs);
    if (status != StreamStatus::Ok) return HeaderFailure(stream, status);
    frame->length = BigEndian(buffer + at, extended);
    at += extended;
  } else {
    frame->length = static_cast<uint64_t>(frame->lengthCode);
  }
  if (frame->length > kDropFrameBound) {
    LogError("TCP frame of %llu bytes is too long", static_cast<unsigned long long>(frame->length));
    return FrameResult::TooLong;
  }

  // Text frames always carry a key; other frames when the mask bit says so.
  const bool keyed = frame->b0 == 0x81 || (frame->b1 & 0x80) != 0;
  const size_t keyLength = keyed ? kMaskKeyLength : 0;
  // Header, key, payload and the zero after it must fit; at most kDropFrameBound, so no overflow.
  if (at + keyLength + frame->length + 1 > kReceiveBufferSize) {
    status = StreamSkip(stream, keyLength + frame->length, timeoutMs);
    if (status != StreamStatus::Ok) return PayloadFailure(stream, status, frame->lengthCode);
    LogError("TCP frame of %llu bytes dropped", static_cast<unsigned long long>(frame->length));
    return FrameResult::Dropped;
  }

  uint8_t* key = buffer + at;
  if (keyed) {
    status = StreamReadExact(stream, key, kMaskKeyLength, timeoutMs);
    if (status != StreamStatus::Ok) return HeaderFailure(stream, status);
    at += kMaskKeyLength;
  }
  uint8_t* payload = buffer + at;
  const size_t length = static_cast<size_t>(frame->length);
  status = StreamReadExact(stream, payload, length, timeoutMs);
  if (status != StreamStatus::Ok) return PayloadFailure(stream, status, frame->lengthCode);
  if (keyed) {
    for (size_t i = 0; i < length; ++i) payload[i] ^= key[i % kMaskKeyLength];
  }
  payload[length] = 0;
  frame->masked = keyed;
  frame->payload = payload;
  return FrameResult::Ok;
}
