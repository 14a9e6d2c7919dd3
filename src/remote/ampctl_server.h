// The control port: a small TCP server speaking Hamlib's network amplifier protocol, off unless a port is given on the command line.
#pragma once

#include <cstdint>

struct Works;

// Clients served at once; a further connection is accepted and closed at once.
constexpr int kAmpctlClients = 4;
// A client that sends no complete line for this long (board time) is let go: bytes without their
// line feed and the answers it reads do not count.
constexpr int64_t kAmpctlIdleMs = 60000;

// The port and the IPv4 address to listen on, from the command line: port -1 leaves the server
// off, 0 takes any free port. address nullptr or "" is the loopback address. Before
// StartAmpctlServer.
void SetAmpctlListen(int port, const char* address);

// Starts the server thread when a port was given; the controller goes on without it when it
// cannot listen (logged). The listening port is logged as "Control port listening on ADDR:PORT".
void StartAmpctlServer(Works* works);

// Ends the server thread (it also ends by itself when works->running drops to 0) and closes
// every connection. Safe to call when it never started.
void StopAmpctlServer();

// The port listened on, 0 while not listening.
int AmpctlListenPort();
