// Fuzz target: the remote client's bytes read as the server reads them, the opening handshake line by line and then frame after frame and message after message, from a memory stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_board.h"
#include "remote/ws_frame.h"
#include "remote/ws_handshake.h"
#include "remote/ws_stream.h"

namespace {

constexpr size_t kLineMax = 1024;

// Reads the request; true when it completed and the frames follow.
bool ReadHandshake(ClientStream* stream) {
  HandshakeState state;
  for (;;) {
    // The line alone on the heap, so that a write past its end is caught.
    auto line = std::make_unique<char[]>(kLineMax);
    size_t length = 0;
    bool complete = false;
    if (StreamReadLine(stream, line.get(), kLineMax, &length, &complete, 0) != StreamStatus::Ok) return false;
    if (length >= kLineMax || line[length] != '\0') FuzzFail("line of %zu bytes not terminated", length);
    if (complete != (length > 0 && line[length - 1] == '\n')) FuzzFail("line end flag wrong at %zu", length);
    if (!complete && length != kLineMax - 1) FuzzFail("short piece of %zu bytes without its line feed", length);
    HandshakeStep step = HandshakeFeedLine(&state, line.get(), length, complete);
    if (strnlen(state.key, kClientKeyMax) >= kClientKeyMax) FuzzFail("client key not terminated");
    if (state.lines > kHandshakeMaxLines + 1) FuzzFail("%d lines read", state.lines);
    if (state.logged > kHandshakeLogLines + 1) FuzzFail("%d lines logged", state.logged);
    if (state.legacy && (step != HandshakeStep::Complete || state.count <= 7)) FuzzFail("legacy at count %d", state.count);
    if (step == HandshakeStep::Drop || step == HandshakeStep::Plain) return false;
    if (step == HandshakeStep::Complete) {
      char answer[512];
      size_t n = BuildHandshakeAnswer(state, answer, sizeof answer);
      if (n == 0 || n != strlen(answer) || memcmp(answer + n - 4, "\r\n\r\n", 4) != 0) {
        FuzzFail("answer of %zu bytes", n);
      }
      return true;
    }
  }
}

// The checks every frame read whole into the buffer passes, alone or put together.
void CheckPayload(const ClientFrame& frame, const uint8_t* begin) {
  const uint8_t* p = frame.payload;
  if (p < begin + 2 || p > begin + kReceiveBufferSize) FuzzFail("payload outside the buffer");
  size_t offset = static_cast<size_t>(p - begin);
  if (frame.length >= kReceiveBufferSize - offset) FuzzFail("payload of %llu bytes at %zu",
                                                            static_cast<unsigned long long>(frame.length), offset);
  if (p[frame.length] != 0) FuzzFail("no zero after the payload");
}

int CodeOf(uint64_t length) { return length <= 125 ? static_cast<int>(length) : length <= 0xFFFF ? 126 : 127; }

// Frame after frame and message after message, as the frame reader and the message reader give
// them; the input is read twice, once by each.
void ReadFrames(ClientStream* stream, bool messages) {
  // The receive buffer and the message store alone on the heap, so that any access beyond them
  // is caught.
  auto buffer = std::make_unique<uint8_t[]>(kReceiveBufferSize);
  auto message = std::make_unique<MessageAssembly>();
  for (;;) {
    ClientFrame frame;
    FrameResult result = messages ? ReadClientMessage(stream, message.get(), buffer.get(), &frame, 0)
                                  : ReadClientFrame(stream, buffer.get(), &frame, 0);
    if (result == FrameResult::TooLong || result == FrameResult::Failed || result == FrameResult::Stopped) return;
    if (!messages && result != FrameResult::Ok && result != FrameResult::Dropped) FuzzFail("frame result %d", int(result));
    if (frame.lengthCode != (frame.b1 & 0x7F)) FuzzFail("length code %d of b1 %02x", frame.lengthCode, frame.b1);
    if (message->length > kDropFrameBound || message->frames > kMessageFragmentsMax) FuzzFail("message grown");
    if (message->opcode != 0 && message->opcode != 1 && message->opcode != 2) FuzzFail("opcode %d", message->opcode);
    // A protocol error or bad text ends the connection at the server; the reader stays sound
    // whatever its caller does, so reading goes on.
    if (result == FrameResult::ProtocolError) {
      if ((frame.b0 & 0x7C) != 0 || (frame.b0 & 0x03) == 3) FuzzFail("protocol error on b0 %02x", frame.b0);
      if (message->opcode != 0) FuzzFail("message kept after a protocol error");
      continue;
    }
    if (frame.frames > 1) {
      if (frame.b0 != 0x81 && frame.b0 != 0x82) FuzzFail("message of b0 %02x", frame.b0);
      if (frame.lengthCode != CodeOf(frame.length)) FuzzFail("message of %llu bytes with code %d",
                                                             static_cast<unsigned long long>(frame.length), frame.lengthCode);
      if (message->opcode != 0) FuzzFail("message kept after its end");
    }
    if (result == FrameResult::Dropped) {
      if (frame.payload != nullptr || frame.length > kDropFrameBound) FuzzFail("dropped frame kept");
      continue;
    }
    if (result == FrameResult::BadText && frame.b0 != 0x81) FuzzFail("bad text in b0 %02x", frame.b0);
    CheckPayload(frame, buffer.get());
    if (frame.frames > 1) {
      if (frame.length > kMessageMax) FuzzFail("message of %llu bytes kept", static_cast<unsigned long long>(frame.length));
      if (frame.masked != ((frame.b1 & 0x80) != 0)) FuzzFail("masking of a message");
    } else {
      bool keyed = frame.b0 == 0x81 || (frame.b1 & 0x80) != 0;
      if (frame.masked != keyed) FuzzFail("masking of b0 %02x b1 %02x", frame.b0, frame.b1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  for (bool messages : {false, true}) {
    ClientStream stream;
    StreamOnMemory(&stream, data, size);
    if (ReadHandshake(&stream)) ReadFrames(&stream, messages);
  }
  return 0;
}
