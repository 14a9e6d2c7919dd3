// The authorised session: the playback ring restarted, the frame loop (messages, pings, the close), and the end of the session with its key-up and "RX;".
#include "remote/ws_session.h"

#include <cerrno>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "remote/ws_frame.h"
#include "remote/ws_messages.h"
#include "frames/ws_send.h"
#include "remote/ws_stream.h"
#include "transceiver/cat_link.h"
#include "transceiver/cw_keying.h"

namespace {

// The playback ring starts filling again for the new client.
void ResetPlayback(Works* w) {
  w->playPrefill = -w->bufferChunks.load();
  w->playWrite = 0;
  w->playRead = 0;
}

enum class FrameStep { Continue, End };

FrameStep OneFrame(Works* w, const char* address, const ClientFrame& frame) {
  switch (frame.b0) {
    case 0x81:
      // Pointer coordinates ("XY" and two numbers) have no effect.
      if (frame.lengthCode == 126) {
        LogInfo("ZEL, XY");
        LogProgress("ZEL, XY\n");
      }
      return FrameStep::Continue;
    case 0x82:
      return HandleBinaryMessage(w, frame) == MessageOutcome::EndConnection ? FrameStep::End : FrameStep::Continue;
    case 0x89:  // ping: answered with its payload
      SendWebSockControlFrame(w, 0x8A, frame.payload, static_cast<int>(frame.length > 125 ? 125 : frame.length));
      return FrameStep::Continue;
    case 0x8A:  // an unasked pong
      return FrameStep::Continue;
    case 0x88:  // close: answered with the client's status code, then the connection ends
      SendWebSockControlFrame(w, 0x88, frame.payload, frame.length >= 2 ? 2 : 0);
      LogInfo("Close frame from %s", address);
      return FrameStep::End;
    default:
      LogError("wrong message type: %x", frame.b0);
      return FrameStep::Continue;
  }
}

// Ends the connection for a frame that breaks the protocol, with the close code that says why.
void CloseFor(Works* w, uint16_t code, const char* why, const char* address) {
  LogError("%s from %s: connection closed with %u", why, address, static_cast<unsigned>(code));
  const uint8_t status[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  SendWebSockControlFrame(w, 0x88, status, 2);
}

void FrameLoop(Works* w, ClientStream* stream, MessageAssembly* message, const char* address) {
  uint8_t buffer[kReceiveBufferSize];
  for (;;) {
    ClientFrame frame;
    FrameResult result = ReadClientMessage(stream, message, buffer, &frame, kClientReadTimeoutMs);
    switch (result) {
      case FrameResult::Stopped:
      case FrameResult::Failed:
        return;
      case FrameResult::TooLong:
        LogError("Frame of %llu bytes from %s: connection ended", static_cast<unsigned long long>(frame.length), address);
        return;
      case FrameResult::Dropped:
        LogError("Frame of %llu bytes does not fit the receive buffer: dropped",
                 static_cast<unsigned long long>(frame.length));
        continue;
      case FrameResult::ProtocolError:
        CloseFor(w, kCloseProtocolError, "A fragment out of order", address);
        return;
      case FrameResult::BadText:
        CloseFor(w, kCloseInvalidText, "A text message that is not UTF-8", address);
        return;
      case FrameResult::Ok:
        break;
    }
    if (OneFrame(w, address, frame) == FrameStep::End) return;
  }
}

// The end of a session: nothing more is sent to the client, the remote operator's keying ends
// (queued events dropped, the key released), and the transceiver goes back to receive, in case
// the operator left it transmitting. The order matters: a key-down still queued must never run
// after the "RX;".
SessionEnd EndSession(Works* w) {
  LogInfo("TCP exiting");
  w->wsockOnline = 0;
  LogInfo("TCP closed");
  CwEndSession(w, kSessionKeyUpWaitMs);
  if (CatWrite(w, "RX;", 3) == CatWriteResult::Failed) {
    LogError("TCP CAT RX error %d", errno);
    ExitCAT(w);
    return SessionEnd::EndServer;
  }
  return SessionEnd::Listen;
}

}  // namespace

SessionEnd RunSession(Works* w, ClientStream* stream, MessageAssembly* message, const char* address) {
  w->wsockOnline = 1;
  BoardSleepMs(1);
  ResetPlayback(w);
  LogInfo("Receiving data");
  FrameLoop(w, stream, message, address);
  return EndSession(w);
}
