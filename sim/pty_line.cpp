// The far end of a simulated serial line: a pseudo-terminal pair and the board-root link to its device end.
#include "pty_line.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

bool OpenPtyLine(PtyLine* line) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  char name[128];
  if (ttyname_r(slave, name, sizeof name) != 0) {
    close(master);
    close(slave);
    return false;
  }
  termios tio{};
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(slave, TCSANOW, &tio);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  line->master = master;
  line->slave = slave;
  line->device = name;
  return true;
}

void ClosePtyLine(PtyLine* line) {
  if (line->master >= 0) close(line->master);
  if (line->slave >= 0) close(line->slave);
  line->master = line->slave = -1;
  line->device.clear();
}

bool LinkDevice(const std::string& device, const std::string& realLinkPath) {
  if (device.empty()) return false;
  std::string temporary = realLinkPath + ".new-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(device.c_str(), temporary.c_str()) != 0) return false;
  if (rename(temporary.c_str(), realLinkPath.c_str()) != 0) {
    int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  return true;
}
