// The banner vexmor-sim prints before the controller's log: where the panel and the client are, the passphrase, the console.
#include "sim/sim_banner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

#include "platform/tcp_listener.h"

int ProbeLoopbackPort(int port, int* error) {
  TcpListener l = OpenTcpListener(htonl(INADDR_LOOPBACK), port, 1, false);
  *error = l.error;
  if (l.fd < 0) return -1;
  close(l.fd);
  return l.port;
}

std::string SimBanner(const SimBannerFacts& f) {
  const std::string rule(64, '-');
  std::string text = rule + "\n";
  if (f.panelPort > 0)
    text += "  virtual front panel   http://127.0.0.1:" + std::to_string(f.panelPort) + "/\n";
  else
    text += "  virtual front panel   off (--panel PORT serves it)\n";
  if (f.remoteError == 0) {
    text += "  remote client         http://127.0.0.1:" + std::to_string(f.remotePort) + "/\n";
    text += "                        https://127.0.0.1:" + std::to_string(f.remotePort) +
            "/ (the board root's own certificate)\n";
    text += "  passphrase            " + f.passphrase + "\n";
  } else if (f.remoteError == EADDRINUSE) {
    text += "  remote port " + std::to_string(f.remotePort) + " is in use: the remote client is off\n";
  } else {
    text += "  remote port " + std::to_string(f.remotePort) + " cannot be opened (" + strerror(f.remoteError) +
            "): the remote client is off\n";
  }
  text += "  console               type help and Enter for its commands\n";
  return text + rule + "\n";
}
