// A listening IPv4 TCP socket with address reuse, as the remote port and the control port open it.
#pragma once

#include <cstdint>

// The step at which opening a listener failed.
enum class ListenFailure { None, Socket, Bind, Listen };

struct TcpListener {
  int fd = -1;    // the listening socket; -1 when a step failed
  int port = 0;   // the port it is bound to (the system's choice when 0 was asked for)
  ListenFailure failed = ListenFailure::None;
  int error = 0;  // errno of the failed step
};

// Opens a socket (close-on-exec, and non-blocking when asked), sets SO_REUSEADDR, binds it to the
// IPv4 address (network byte order) and port, and listens with the backlog. Nothing is logged:
// each server says in its own words which step failed.
TcpListener OpenTcpListener(uint32_t address, int port, int backlog, bool nonBlocking);
