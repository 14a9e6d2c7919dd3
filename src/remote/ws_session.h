// An authorised remote session: the frames of the client who gave the passphrase, handled until the connection ends, and the end every session has (keying released, the transceiver back to receive).
#pragma once

#include <cstdint>

struct Works;
struct ClientStream;
struct MessageAssembly;

// Time the CW thread has, at the end of a session, to drop its queue and release the key before
// the server releases it itself (board ms).
constexpr int64_t kSessionKeyUpWaitMs = 500;

enum class SessionEnd {
  Listen,     // the session ended; the server goes on serving
  EndServer,  // the transceiver could not be sent back to receive: the CAT link was closed and the server ends
};

// Runs the session of an authorised client whose socket is published: wsockOnline is set, the
// playback ring restarted, and every frame or message read from the stream (fragments put
// together in message, the connection's own) is handled until the client
// closes, falls silent, sends a frame the connection cannot survive or the program stops. Then
// the session ends as every session does: the streams stop (wsockOnline 0), the CW queue is
// emptied and the key released, and "RX;" returns the transceiver to receive.
SessionEnd RunSession(Works* works, ClientStream* stream, MessageAssembly* message, const char* address);
