// The banner vexmor-sim prints before the controller's log: where the panel and the client are, the passphrase, the console.
#pragma once

#include <string>

struct SimBannerFacts {
  int panelPort = 0;        // the virtual front panel's port; 0 when it does not run
  int remotePort = 0;       // the port the remote server listens on
  int remoteError = 0;      // errno when that port cannot be opened, 0 when it can
  std::string passphrase;   // the remote client's passphrase in force
};

// Opens and closes a loopback listener on port: the port it got (the system's choice for 0), or
// -1 with errno in *error. Tells before the controller starts whether its port can be opened.
int ProbeLoopbackPort(int port, int* error);

// The banner's lines, each ending with its line end.
std::string SimBanner(const SimBannerFacts& facts);
