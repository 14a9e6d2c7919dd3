// Fuzz target: the remote client's bytes read as the server reads them, the opening handshake line by line and then frame after frame, from a memory stream.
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

void ReadFrames(ClientStream* stream) {
  // The receive buffer alone on the heap, so that any access beyond it is caught.
  auto buffer = std::make_unique<uint8_t[]>(kReceiveBufferSize);
  for (;;) {
    ClientFrame frame;
    FrameResult result = ReadClientFrame(stream, buffer.get(), &frame, 0);
    if (result != FrameResult::Ok && result != FrameResult::Dropped) return;
    if (frame.lengthCode != (frame.b1 & 0x7F)) FuzzFail("length code %d of b1 %02x", frame.lengthCode, frame.b1);
    if (result == FrameResult::Dropped) {
      if (frame.payload != nullptr || frame.length > kDropFrameBound) FuzzFail("dropped frame kept");
      continue;
    }
    const uint8_t* begin = buffer.get();
    const uint8_t* p = frame.payload;
    if (p < begin + 2 || p > begin + kReceiveBufferSize) FuzzFail("payload outside the buffer");
    size_t offset = static_cast<size_t>(p - begin);
    if (frame.length >= kReceiveBufferSize - offset) FuzzFail("payload of %llu bytes at %zu", 
                                                              static_cast<unsigned long long>(frame.length), offset);
    if (p[frame.length] != 0) FuzzFail("no zero after the payload");
    bool keyed = frame.b0 == 0x81 || (frame.b1 & 0x80) != 0;
    if (frame.masked != keyed) FuzzFail("masking of b0 %02x b1 %02x", frame.b0, frame.b1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  ClientStream stream;
  StreamOnMemory(&stream, data, size);
  if (ReadHandshake(&stream)) ReadFrames(&stream);
  return 0;
}
