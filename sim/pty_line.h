// The far end of a simulated serial line: a pseudo-terminal pair and the board-root link to its device end.
#pragma once

#include <string>

struct PtyLine {
  int master = -1;     // the simulated device reads and writes here (non-blocking)
  int slave = -1;      // kept open so that the line survives the controller closing and reopening it
  std::string device;  // the device end the controller opens, e.g. /dev/pts/7
};

// Opens a pseudo-terminal pair in raw mode at 115200 baud, both ends close-on-exec, the master
// non-blocking. False (nothing left open) on failure.
bool OpenPtyLine(PtyLine* line);

// Closes both ends and forgets the device.
void ClosePtyLine(PtyLine* line);

// Makes realLinkPath a symbolic link to device. The new link is renamed over an old one, so the
// path never goes missing and a stale link is replaced.
bool LinkDevice(const std::string& device, const std::string& realLinkPath);
