// Reading from the remote client into the fixed receive buffer: one frame (header, length forms, masking key, payload; over-long frames read past), and whole messages put together from fragments, their text checked as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "remote/ws_stream.h"

// The receive buffer holds one whole frame: header, key and payload, and a zero after the payload.
constexpr size_t kReceiveBufferSize = 1024;
// A frame that does not fit the buffer is read past and dropped up to this length; a frame that
// announces more ends the connection.
constexpr uint64_t kDropFrameBound = 256 * 1024;
// The longest message put together from fragments: the payload of the longest masked frame the
// receive buffer holds (16-bit length form, key and the zero after the payload).
constexpr size_t kMessageMax = kReceiveBufferSize - 4 - 4 - 1;
// A message in more fragments than this ends the connection, whatever their length (empty
// fragments would otherwise keep the reader going for ever).
constexpr int kMessageFragmentsMax = 1024;

// The close status the server sends for a result of the message reader (RFC 6455 7.4.1).
constexpr uint16_t kCloseProtocolError = 1002;  // FrameResult::ProtocolError
constexpr uint16_t kCloseInvalidText = 1007;    // FrameResult::BadText

struct ClientFrame {
  uint8_t b0 = 0;           // first header byte (0x81 text, 0x82 binary, 0x88 close, 0x89 ping ...)
  uint8_t b1 = 0;
  int lengthCode = 0;       // b1 & 0x7F: 0..125, 126 (16-bit length) or 127 (64-bit length)
  uint64_t length = 0;      // payload length
  bool masked = false;      // a masking key was read (and the payload unmasked)
  uint8_t* payload = nullptr;  // inside the receive buffer, followed by a zero byte
  int frames = 1;           // the frames the payload came in: more than 1 for a message of fragments
};

enum class FrameResult {
  Ok,        // a frame is in the buffer
  Dropped,   // a frame too long for the buffer was read past; the connection goes on
  TooLong,   // the announced length is beyond kDropFrameBound: end the connection
  Failed,    // a read failed, timed out or the client closed: end the connection
  Stopped,   // the program is shutting down
  // Only from ReadClientMessage:
  ProtocolError,  // a continuation with no message begun, or a new message inside one: close with 1002
  BadText,        // a text message that is not valid UTF-8: close with 1007
};

// Reads one frame from the stream into buffer (kReceiveBufferSize bytes, cleared first). A key
// is present for a text frame (b0 0x81) and whenever the mask bit is set; exactly the payload
// bytes are unmasked. Each read waits at most timeoutMs. Logs the read failures ("TCP read
// Error 2a %d" for the header; "TCP read Error 3a %d", or "TCP read Error 4a %d" and "TCP read
// Error 6a %d", for the payload).
FrameResult ReadClientFrame(ClientStream* stream, uint8_t* buffer, ClientFrame* frame, int64_t timeoutMs);

// A message that comes in fragments, gathered across calls of ReadClientMessage: one per
// connection, value-initialised when the connection begins. Its own storage, so that control
// frames between the fragments can be read into the receive buffer.
struct MessageAssembly {
  uint8_t opcode = 0;      // 1 text or 2 binary while a message is being gathered, 0 none
  bool dropping = false;   // the message has outgrown kMessageMax: the rest is read past
  bool masked = true;      // every fragment so far carried a key
  int frames = 0;          // fragments read so far
  uint64_t length = 0;     // payload bytes so far (also of fragments read past)
  uint8_t data[kMessageMax];
};

// Reads the next frame or whole message. A data frame without FIN (b0 0x01 text, 0x02 binary)
// begins a message, continuations (0x00) add to it and the final one (0x80) completes it; the
// message then comes back as one whole frame would: b0 0x81 or 0x82, b1 with the mask bit when
// every fragment was masked, lengthCode and length of the total, the payload in buffer with a
// zero after it. Fragments carry a key when their mask bit says so. Control frames and any other
// frame come back at once as ReadClientFrame reads them, also between fragments. A message longer
// than kMessageMax is read to its end and Dropped (length: its total); one beyond kDropFrameBound
// in total, or in more than kMessageFragmentsMax fragments, is TooLong. A continuation with no
// message begun, or a data frame while one is being gathered, is a ProtocolError (the offending
// frame's header in *frame). A text message, whole or put together, that is not valid UTF-8
// (overlong forms, surrogates and code points beyond U+10FFFF included) is BadText, its payload
// in the buffer as for Ok. Each read waits at most timeoutMs.
FrameResult ReadClientMessage(ClientStream* stream, MessageAssembly* message, uint8_t* buffer, ClientFrame* frame,
                              int64_t timeoutMs);
