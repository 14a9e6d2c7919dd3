// The WebSocket server thread: listening, one client at a time, the handshake, the passphrase with its growing delay after failures, the frame loop and the end of a connection.
#pragma once

#include <cstdint>

struct Works;

// Longest delay before the next connection is accepted after wrong passphrases: it doubles from
// one second with each failure up to this, and a correct passphrase resets it.
constexpr int64_t kAuthDelayMaxMs = 32000;

// The server thread body, started when the WebSocket setting is '1'. Ends when the listening
// socket cannot be set up, accept fails, the CAT release at the end of a connection fails, or
// works->running drops to 0.
void* Wsocket(void* works);
