// The WebSocket opening handshake: the request read line by line (the legacy client's seven lines and standard RFC 6455 requests), the accept value and the 101 answer.
#pragma once

#include <cstddef>

// The suffix RFC 6455 appends to the client key before hashing.
constexpr const char* kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Longest client key kept (a standard key is 24 characters).
constexpr size_t kClientKeyMax = 128;
// A request of more lines than this is not a WebSocket request: the connection is dropped.
constexpr int kHandshakeMaxLines = 64;
// What one connection may put in the log: the first this many request lines, each shown cut to
// kHandshakeLogText characters of printable ASCII; a client key only when it is printable and
// at most kClientKeyLogMax characters.
constexpr int kHandshakeLogLines = 24;
constexpr size_t kHandshakeLogText = 100;
constexpr size_t kClientKeyLogMax = 32;

struct HandshakeState {
  int count = 0;             // the legacy count: request-line prefixes seen plus empty lines
  int lines = 0;             // pieces read so far (an over-long line counts once per piece)
  bool skipping = false;     // the rest of an over-long line is being read past
  int logged = 0;            // request lines logged so far
  // The request was completed by the legacy count (the seven prefixes and the empty line), as
  // the existing client sends it, rather than as a standard request: its frames keep the
  // length forms that client reads.
  bool legacy = false;
  // What a standard request has shown (header names in any case, values as RFC 6455 says).
  bool get = false;          // "GET <path> HTTP/1.1"
  bool host = false;
  bool version13 = false;    // Sec-WebSocket-Version: 13
  bool upgradeWebsocket = false;  // Upgrade: websocket
  bool connectionUpgrade = false; // Connection: a token list with Upgrade
  bool chatAsked = false;         // "chat" is among the Sec-WebSocket-Protocol tokens (exact case)
  bool ended = false;        // the empty line that ends the request has been read
  // A plain HTTP request (no Upgrade, no Sec-WebSocket- header) is answered as a page request.
  bool upgradeHeader = false;    // an Upgrade header was sent, whatever its value
  bool websocketHeader = false;  // a Sec-WebSocket-* header was sent
  bool httpGet = false;          // the first line read "GET <target> HTTP/1.0" or "HTTP/1.1"
  char target[256] = {};         // that target; "" when it did not fit
  char key[kClientKeyMax] = {};  // the client key, without trailing CR/LF; "" none
};

enum class HandshakeStep {
  More,      // read the next line
  Complete,  // answer with 101
  Drop,      // drop the connection now (too many lines)
  Plain,     // a plain HTTP request has ended: answer it as a page request and close
};

// Feeds one piece read by StreamReadLine (complete: it ended with a line feed). A piece without
// a line feed is ignored, and so is the rest of that line up to its line feed. The request is
// complete when the legacy count exceeds 7 (all seven prefixes and the empty line), or when a
// standard request (GET, Host, Upgrade websocket, Connection with Upgrade, version 13 and a key)
// has ended with its empty line. A request that ends with its empty line without any Upgrade or
// Sec-WebSocket- header is a plain HTTP request (Plain). An incomplete request waits for more
// lines, up to the read time-out of the caller. Logs "Received %d bytes %s" for the first
// kHandshakeLogLines lines (then once that the rest is not logged), "Caught %s go to status
// %d/%d" for each counted prefix, "Caught key %s" and "status advanced %d".
HandshakeStep HandshakeFeedLine(HandshakeState* state, const char* line, size_t length, bool complete);

// The accept value for a client key: Base64 of the SHA-1 of key + kWebSocketGuid, 28 characters
// and a terminating zero in out. False when the digest cannot be computed.
bool WebSocketAcceptValue(const char* key, char out[29]);

// Writes the 101 answer into out (CR LF after each line, an empty line at the end). The
// protocol line "Sec-WebSocket-Protocol: chat" is written only when the request asked for
// "chat"; a request for other protocols only gets no protocol line. Returns the answer's
// length, 0 when it does not fit or the accept value fails.
size_t BuildHandshakeAnswer(const HandshakeState& state, char* out, size_t size);
