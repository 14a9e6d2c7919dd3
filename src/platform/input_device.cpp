// The board's input event devices (the service keyboard): found under the board root, opened, taken over, and their key events read.
#include "platform/input_device.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <vector>

#include "platform/board_root.h"

std::string FindInputDevice(const char* absolutePattern) {
  std::vector<std::string> found = BoardGlob(absolutePattern);
  return found.empty() ? std::string() : BoardPath(found.front().c_str());
}

int OpenInputDevice(const std::string& realPath) { return open(realPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

InputGrab GrabInputDevice(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode)) return InputGrab::NotADevice;
  return ioctl(fd, EVIOCGRAB, 1) == 0 ? InputGrab::Taken : InputGrab::Refused;
}

bool InputKeyEvent(const unsigned char* record, uint16_t* code, int32_t* value) {
  input_event ev;
  memcpy(&ev, record, sizeof ev);
  if (ev.type != EV_KEY) return false;
  *code = ev.code;
  *value = ev.value;
  return true;
}
