// Reading one frame from the remote client into the fixed receive buffer: header, length forms, masking key, payload; over-long frames read past.
#pragma once

#include <cstddef>
#include <cstdint>

#include "remote/ws_stream.h"

// The receive buffer holds one whole frame: header, key and payload, and a zero after the payload.
constexpr size_t kReceiveBufferSize = 1024;
// A frame that does not fit the buffer is read past and dropped up to this length; a frame that
// announces more ends the connection.
constexpr uint64_t kDropFrameBound = 256 * 1024;

struct ClientFrame {
  uint8_t b0 = 0;           // first header byte (0x81 text, 0x82 binary, 0x88 close, 0x89 ping ...)
  uint8_t b1 = 0;
  int lengthCode = 0;       // b1 & 0x7F: 0..125, 126 (16-bit length) or 127 (64-bit length)
  uint64_t length = 0;      // payload length
  bool masked = false;      // a masking key was read (and the payload unmasked)
  uint8_t* payload = nullptr;  // inside the receive buffer, followed by a zero byte
};

enum class FrameResult {
  Ok,        // a frame is in the buffer
  Dropped,   // a frame too long for the buffer was read past; the connection goes on
  TooLong,   // the announced length is beyond kDropFrameBound: end the connection
  Failed,    // a read failed, timed out or the client closed: end the connection
  Stopped,   // the program is shutting down
};

// Reads one frame from the stream into buffer (kReceiveBufferSize bytes, cleared first). A key
// is present for a text frame (b0 0x81) and whenever the mask bit is set; exactly the payload
// bytes are unmasked. Each read waits at most timeoutMs. Logs the read failures ("TCP read
// Error 2a %d" for the header; "TCP read Error 3a %d", or "TCP read Error 4a %d" and "TCP read
// Error 6a %d", for the payload).
FrameResult ReadClientFrame(ClientStream* stream, uint8_t* buffer, ClientFrame* frame, int64_t timeoutMs);
