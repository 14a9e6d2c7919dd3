// The service keyboard: a USB keyboard taken over for service keys (screenshot, settings save, remote service shell, CAT port lines, program end).
#include "panel/keyboard.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "record/setup.h"
#include "record/update_markers.h"
#include "record/works.h"
#include "display/fb_graph.h"
#include "display/frame_png.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/framebuffer_device.h"
#include "platform/input_device.h"
#include "platform/log.h"
#include "platform/serial_port.h"

namespace {

// The longest single wait of the thread, so that the end of the run is seen within it.
constexpr int64_t kRunningCheckMs = 100;
// Pause after a failed read or wait, so that a failing device cannot flood the log.
constexpr int64_t kReadErrorPauseMs = 1000;
// Events taken in by one read: a burst of key events arrives whole.
constexpr size_t kEventsPerRead = 16;

bool Running(Works* w) { return w->running.load() != 0; }

// Waits ms of board time, ending early when the run ends.
void SleepWhileRunning(Works* w, int64_t ms) {
  const int64_t deadline = BoardNowUs() + ms * 1000;
  for (int64_t now = BoardNowUs(); now < deadline && Running(w); now = BoardNowUs())
    BoardSleepUntilUs(std::min(deadline, now + kRunningCheckMs * 1000));
}

// A failure line to the system log (error level) and, with a line feed, to standard error.
__attribute__((format(printf, 1, 2))) void LogFailure(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  LogError("%s", line);
  LogProgress("%s\n", line);
}

// What a key does; true when it ends the program.
using KeyAction = bool (*)(Works* works);

bool Screenshot(Works* w) {
  LogProgress("launching screenshot\n");
  LogInfo("launching screenshot");
  FrameBuffer* fb = w->fbScreen;
  if (fb == nullptr || fb->screen == nullptr) {
    LogError("screenshot: no screen to take");
  } else {
    // The frame is copied under the drawing lock, so that the picture is one whole presented
    // frame, and encoded outside it, so that drawing does not wait for the file.
    std::vector<uint8_t> frame;
    {
      DrawGuard guard;
      frame.assign(fb->screen, fb->screen + static_cast<size_t>(fb->lineSize) * fb->height);
    }
    SaveFramePng(fb, frame.data(), BoardPath(kScreenshotPath).c_str());
  }
  LogInfo("launched screenshot");
  LogProgress("launched screenshot\n");
  return false;
}

bool EndProgram(Works* w) {
  LogInfo("Exited by KEY_F12");
  w->running = 0;
  return true;
}

bool SaveSetup(Works* w) {
  LogInfo("Save setup");
  writeSetup(w);
  return false;
}

bool RemoteService(Works* w) {
  RemoteConnection();
  w->ServiceFlags.fetch_or(kServiceRemoteArmed);
  return false;
}

// F1..F4: one modem control line of the CAT port set or cleared. Without an open CAT port
// (catFD <= 0) the key is only logged.
bool CatLine(Works* w, int key, int line, bool set) {
  LogProgress("Activated KEY_F%d\n", key);
  LogInfo("Activated KEY_F%d", key);
  int fd = w->catFD.load();
  if (fd <= 0) return false;
  if (!SerialSetModemLines(fd, line, set)) LogError("CAT port lines not changed, error %d -%s", errno, strerror(errno));
  return false;
}

struct KeyEntry {
  uint16_t code;
  KeyAction act;
};

const KeyEntry kKeys[] = {
    {KEY_SYSRQ, Screenshot},
    {KEY_F12, EndProgram},
    {KEY_F11, SaveSetup},
    {KEY_F10, RemoteService},
    {KEY_F1, [](Works* w) { return CatLine(w, 1, kModemLineDtr, false); }},
    {KEY_F2, [](Works* w) { return CatLine(w, 2, kModemLineDtr, true); }},
    {KEY_F3, [](Works* w) { return CatLine(w, 3, kModemLineRts, false); }},
    {KEY_F4, [](Works* w) { return CatLine(w, 4, kModemLineRts, true); }},
};

// Acts on a service key pressed. True when the program ends.
bool ActOnKey(Works* w, uint16_t code) {
  for (const KeyEntry& k : kKeys)
    if (k.code == code) return k.act(w);
  return false;
}

enum class ReadEnd { Stopped, Exited, Gone };

// Reads the keyboard's events until the run ends, F12 ends it, or the device goes away. A read
// may bring part of an event record, which waits in the buffer for its rest.
ReadEnd ReadKeyboard(Works* w, int fd, const char* path) {
  unsigned char buffer[kEventsPerRead * kInputEventSize];
  size_t have = 0;
  while (Running(w)) {
    int ready = BoardPollFd(fd, POLLIN, kRunningCheckMs);
    if (ready == 0) continue;
    if (ready < 0) {
      LogError("error reading %s, error %d -%s", path, errno, strerror(errno));
      SleepWhileRunning(w, kReadErrorPauseMs);
      continue;
    }
    ssize_t got = read(fd, buffer + have, sizeof buffer - have);
    if (got < 0) {
      int error = errno;
      if (error == EINTR || error == EAGAIN) continue;
      LogError("error reading %s, error %d -%s", path, error, strerror(error));
      if (error == ENODEV) return ReadEnd::Gone;
      SleepWhileRunning(w, kReadErrorPauseMs);
      continue;
    }
    if (got == 0) {
      LogError("Keyboard %s gone", path);
      return ReadEnd::Gone;
    }
    have += static_cast<size_t>(got);
    size_t used = 0;
    for (; have - used >= kInputEventSize; used += kInputEventSize) {
      uint16_t key = ServiceKeyPressed(buffer + used);
      if (key != 0 && ActOnKey(w, key)) return ReadEnd::Exited;
    }
    memmove(buffer, buffer + used, have - used);
    have -= used;
  }
  return ReadEnd::Stopped;
}

}  // namespace

uint16_t ServiceKeyPressed(const unsigned char* record) {
  uint16_t code = 0;
  int32_t value = 0;
  if (!InputKeyEvent(record, &code, &value) || value != 1) return 0;
  for (const KeyEntry& k : kKeys)
    if (k.code == code) return k.code;
  return 0;
}

void RemoteConnection() {
  LogProgress("launching ssh\n");
  LogInfo("launching ssh");
  DeleteLastGoodLink();
  BoardSleepMs(1000);
  RunBoardCommand(BoardCommand::RemoteShell);
  LogInfo("launched ssh");
}

void* keyb(void* arg) {
  auto* w = static_cast<Works*>(arg);
  LogProgress("keyb open..\n");
  LogProgress("%s\n", std::string(113, '*').c_str());
  LogInfo("Keyboard function entered");
  bool echoOff = false;
  while (Running(w)) {
    std::string path = FindInputDevice(kKeyboardPattern);
    int fd = -1;
    if (!path.empty()) {
      // Without blocking: the wait is the poll below.
      fd = OpenInputDevice(path);
      if (fd < 0) {
        int error = errno;
        LogFailure("Cannot open %s, error %d -%s", path.c_str(), error, strerror(error));
      }
    }
    if (fd < 0) {
      SleepWhileRunning(w, kKeyboardSearchSeconds * 1000);
      continue;
    }
    LogInfo("Keyboard opened");
    LogProgress("Keyboard opened\n");
    // Taken exclusively, its keys no longer reach the console; a device that refuses is read
    // all the same, and so is what is no device at all (a FIFO), which cannot be taken over.
    InputGrab grab = GrabInputDevice(fd);
    if (grab == InputGrab::NotADevice) {
      LogInfo("Keyboard %s is no input device: read without taking it over", path.c_str());
    } else if (grab == InputGrab::Refused) {
      int error = errno;
      LogFailure("Cannot grab %s, error %d -%s", path.c_str(), error, strerror(error));
    }
    RunBoardCommand(BoardCommand::EchoOff);
    echoOff = true;
    if (!Running(w)) {
      close(fd);
      break;
    }
    LogInfo("Continuous keyboard loop started, please end using Control C");
    LogProgress("Continuous keyboard loop started, please end using Control C\n");
    ReadEnd end = ReadKeyboard(w, fd, path.c_str());
    close(fd);
    if (end == ReadEnd::Exited) {
      RunBoardCommand(BoardCommand::TerminalSane);
      RunBoardCommand(BoardCommand::ClearTerminal);
      return nullptr;
    }
    // An unplugged keyboard is searched for again after the search's pause, as a failed open
    // would be, so that a device that ends at once is not reopened in a tight loop.
    if (end == ReadEnd::Gone) SleepWhileRunning(w, kKeyboardSearchSeconds * 1000);
  }
  if (echoOff) RunBoardCommand(BoardCommand::TerminalSane);
  return nullptr;
}
