// The WebSocket server: listening, a thread for each connection being served, the handshake and page requests within one deadline, the passphrase with its per-address wait after failures, one session at a time and the refusal of a second.
#pragma once

#include <cstdint>

struct Works;

// From a connection's accept to its correct passphrase (the whole request included), board ms: a
// peer that trickles its request or never sends the passphrase holds nothing for longer.
constexpr int64_t kLoginDeadlineMs = 5000;
// Connections served at once (page files, logins and the session), and from one address: a
// browser fetches the page's files over several at once.
constexpr int kMaxConnections = 16;
constexpr int kMaxConnectionsPerAddress = 8;
// The close codes of a refused WebSocket client (RFC 6455): the station in use by another client,
// and a wrong passphrase or an address that must still wait after one.
constexpr uint16_t kCloseTryAgainLater = 1013;
constexpr uint16_t kClosePolicyViolation = 1008;

// The port the server listens on for this run instead of the settings' TcpPort, which stays as
// it is (the simulated board's --remote); -1, the default, goes back to TcpPort.
void SetRemoteListenPort(int port);
// The port the server listens on, or tries to: the one set above, else the settings' TcpPort.
int RemoteListenPort(Works* works);

// The server thread body, started when the WebSocket setting is '1'. Ends when the listening
// socket cannot be set up, accept fails, the CAT release at the end of a session fails, or
// works->running drops to 0.
void* Wsocket(void* works);
