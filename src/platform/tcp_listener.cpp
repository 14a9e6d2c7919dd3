// The listening socket of a server: socket, SO_REUSEADDR, bind, listen, and the port it got.
#include "platform/tcp_listener.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TcpListener OpenTcpListener(uint32_t address, int port, int backlog, bool nonBlocking) {
  TcpListener l;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) {
    l.failed = ListenFailure::Socket;
    l.error = errno;
    return l;
  }
  int on = 1;
  // Lets a restarted server bind its port while old connections linger in TIME_WAIT. The result is
  // ignored, so a failure here does not stop the opening.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    l.failed = ListenFailure::Bind;
  } else if (listen(fd, backlog) != 0) {
    l.failed = ListenFailure::Listen;
  }
  if (l.failed != ListenFailure::None) {
    // Read before close() can change it; l.fd is still -1 here.
    l.error = errno;
    close(fd);
    return l;
  }
  socklen_t len = sizeof addr;
  // A port of 0 in addr is replaced here by the number the system picked.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  l.fd = fd;
  l.port = ntohs(addr.sin_port);
  return l;
}
