// Reading one client frame into the receive buffer: the two header bytes, the extended length, the masking key and the payload, unmasked; a frame too long for the buffer is read past or ends the connection.
#include "remote/ws_frame.h"

#include <cerrno>
#include <cstring>

#include "display/utf8.h"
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

// True when the text is well-formed UTF-8: no overlong forms, no surrogates, nothing beyond
// U+10FFFF, no sequence cut short (the decoder the display walks its texts with is that strict).
bool IsValidUtf8(const uint8_t* text, uint64_t length) {
  const int n = static_cast<int>(length);
  int pos = 0, valid = 0;
  uint32_t codePoint = 0;
  while (utf8_get_next_char(text, n, &pos, &valid, &codePoint) == 1) {
    if (valid == 0) return false;
  }
  return true;
}

// The length code a frame of this payload length has in the shortest form.
int LengthCodeOf(uint64_t length) {
  if (length <= 125) return static_cast<int>(length);
  return length <= 0xFFFF ? 126 : 127;
}

// A frame that takes part in a fragmented message: the first fragment of a text or binary
// message (FIN clear), a continuation, or the final continuation.
bool IsFragment(uint8_t b0) { return b0 == 0x01 || b0 == 0x02 || b0 == 0x00 || b0 == 0x80; }

void ForgetMessage(MessageAssembly* message) {
  message->opcode = 0;
  message->dropping = false;
  message->masked = true;
  message->frames = 0;
  message->length = 0;
}

FrameResult ProtocolError(MessageAssembly* message, const char* what, uint8_t b0) {
  LogError("TCP frame %x %s", b0, what);
  ForgetMessage(message);
  return FrameResult::ProtocolError;
}

// A whole text frame or message is checked before anything acts on it.
FrameResult CheckedText(const ClientFrame& frame) {
  if (IsValidUtf8(frame.payload, frame.length)) return FrameResult::Ok;
  LogError("TCP text of %llu bytes is not valid UTF-8", static_cast<unsigned long long>(frame.length));
  return FrameResult::BadText;
}

// The gathered message as one whole frame of its total length would come: the payload where
// that frame's header and key would put it, a zero after it.
FrameResult CompleteMessage(MessageAssembly* message, uint8_t* buffer, ClientFrame* frame) {
  const uint8_t opcode = message->opcode;
  const uint64_t total = message->length;
  const bool masked = message->masked;
  const bool dropped = message->dropping;
  *frame = ClientFrame{};
  frame->b0 = static_cast<uint8_t>(0x80 | opcode);
  frame->lengthCode = LengthCodeOf(total);
  frame->b1 = static_cast<uint8_t>((masked ? 0x80 : 0) | frame->lengthCode);
  frame->length = total;
  frame->frames = message->frames;
  if (dropped) {
    LogError("TCP message of %llu bytes in %d frames dropped", static_cast<unsigned long long>(total),
             message->frames);
    ForgetMessage(message);
    return FrameResult::Dropped;
  }
  memset(buffer, 0, kReceiveBufferSize);
  const size_t at = 2 + (frame->lengthCode == 126 ? 2 : 0) + (masked ? kMaskKeyLength : 0);
  const size_t length = static_cast<size_t>(total);  // at most kMessageMax: fits after at
  memcpy(buffer + at, message->data, length);
  frame->masked = masked;
  frame->payload = buffer + at;
  ForgetMessage(message);
  return opcode == 0x01 ? CheckedText(*frame) : FrameResult::Ok;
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

FrameResult ReadClientMessage(ClientStream* stream, MessageAssembly* message, uint8_t* buffer, ClientFrame* frame,
                              int64_t timeoutMs) {
  for (;;) {
    FrameResult result = ReadClientFrame(stream, buffer, frame, timeoutMs);
    if (result != FrameResult::Ok && result != FrameResult::Dropped) {
      ForgetMessage(message);
      return result;
    }
    const uint8_t b0 = frame->b0;
    const bool gathering = message->opcode != 0;
    if (!IsFragment(b0)) {
      if (gathering && (b0 == 0x81 || b0 == 0x82)) return ProtocolError(message, "inside a fragmented message", b0);
      if (result == FrameResult::Ok && b0 == 0x81) return CheckedText(*frame);
      return result;  // a control frame (also between fragments) or any other frame, as read
    }
    const bool continuation = (b0 & 0x7F) == 0;
    if (continuation && !gathering) return ProtocolError(message, "continues no message", b0);
    if (!continuation && gathering) return ProtocolError(message, "inside a fragmented message", b0);
    if (!continuation) {
      ForgetMessage(message);
      message->opcode = b0;
    }
    ++message->frames;
    message->length += frame->length;  // each frame at most kDropFrameBound: no overflow before the check
    message->masked = message->masked && (frame->b1 & 0x80) != 0;
    if (message->length > kDropFrameBound || message->frames > kMessageFragmentsMax) {
      LogError("TCP message of %llu bytes in %d frames is too long",
               static_cast<unsigned long long>(message->length), message->frames);
      frame->length = message->length;
      ForgetMessage(message);
      return FrameResult::TooLong;
    }
    if (result == FrameResult::Dropped || message->length > kMessageMax) message->dropping = true;
    if (!message->dropping && frame->length > 0) {
      memcpy(message->data + (message->length - frame->length), frame->payload, static_cast<size_t>(frame->length));
    }
    if ((b0 & 0x80) != 0) return CompleteMessage(message, buffer, frame);
  }
}
