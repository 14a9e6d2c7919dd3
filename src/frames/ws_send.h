// The frame senders to the remote client: one unmasked binary frame per message, written whole under wsockMutex with a bounded wait.
#pragma once

#include <cstddef>
#include <cstdint>

struct Works;
struct NetConn;

// A sender that cannot take wsockMutex within this many attempts, 1 ms apart, drops its frame.
constexpr int kSendLockAttempts = 10;
// Longest time one frame may take to leave once the mutex is held. A client that does not
// take it in this time has stalled: the connection is ended, the frame is not sent in part.
constexpr int64_t kFrameWriteBoundMs = 20;
// A client whose socket stays full this long has stopped reading: the connection is ended.
// Before that, frames that find the socket full are dropped whole.
constexpr int64_t kStalledClientMs = 5000;
// Data bytes of one "SP" spectrum piece.
constexpr int kSpectrumPiece = 512;
// Largest payload after the type in a short frame (length byte at most 125).
constexpr int kShortFrameData = 123;

// The senders of the message set. Each returns at once, writing nothing, while wsockOnline is 0.
// Data longer than kShortFrameData after the type goes out in the long form, so that a frame
// never announces a wrong length.
void sendWebSockStatusFrame(Works* works, const char* text, int length);   // "ST"
void sendWebSockCatFrame(Works* works, const char* data, int length);      // "CA"
void sendWebSockSerParFrame(Works* works, const uint8_t* data, int length);  // "PA"
// "EX": the amplifier's details text, the answer to the client's "ZUNAEX" query.
void sendWebSockDetailsFrame(Works* works, const char* text, int length);
// "SP": the spectrum in pieces of kSpectrumPiece bytes, each announcing the total and its offset.
void sendWebSockSerSpectrFrame(Works* works, const uint8_t* data, int totalLength);
// "SO": one chunk of capChunk stereo 16-bit frames, Opus-coded when opusBitrate is not 0; in the
// 16-bit length form whatever its size while wsockLegacyForms is set, else the shortest form.
void sendWebSockAudioFrame(Works* works, const int16_t* pcm);
// "HB": the server's time of day and the 8 bytes given (zeros when data is nullptr).
void sendWebSockHebFrame(Works* works, const uint8_t* data, int length);
// "CF": the 18 bytes given.
void sendWebSockCfgFrame(Works* works, const uint8_t* data, int length);

// A control frame of the server (pong 0x8A, close 0x88) with up to 125 payload bytes; written
// also before the passphrase is accepted, as long as a client socket is published. True when
// written whole.
bool SendWebSockControlFrame(Works* works, uint8_t b0, const uint8_t* payload, int length);

// The client connection as the senders see it. Publish stores the connection (plain or TLS; its
// descriptor in wsockFD) once the handshake answer has gone out, with the length forms its
// frames take (legacyForms: the existing client's, from a request completed by the legacy count;
// else the shortest); Close takes wsockMutex (waiting as long as a frame write can take), clears
// wsockOnline and wsockFD and closes the connection, so that no sender ever writes into a
// descriptor number that has been closed and reused. Both are called by the server thread only.
void PublishClientConnection(Works* works, NetConn* conn, bool legacyForms = false);
// The same for a plain socket given by its descriptor, which Close then closes.
void PublishClientSocket(Works* works, int fd, bool legacyForms = false);
void CloseClientSocket(Works* works);

// Writes one whole frame to the published client socket; the caller holds wsockMutex. A socket
// without room drops the frame (false) and the connection goes on, until it has had none for
// kStalledClientMs. A write that cannot complete within kFrameWriteBoundMs, or fails, and a
// stalled client, shut the socket down (the server thread then ends the connection) and clear
// wsockOnline. Never raises SIGPIPE.
bool WriteFrameLocked(Works* works, const uint8_t* frame, size_t length);
