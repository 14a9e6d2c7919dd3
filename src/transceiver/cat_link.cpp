// The USB CAT link with the companion transceiver: the search of its port among the USB serial devices, the thread that forwards its answers to the remote client, and closing it.
#include "transceiver/cat_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/board_root.h"
#include "platform/log.h"
#include "platform/serial_port.h"
#include "frames/ws_send.h"

namespace {

constexpr const char* kDashes = "---------------------------------------------";

// 115200 baud, 8 data bits, no parity, receiver on, modem lines ignored, parity errors ignored,
// raw, reads of at least one byte.
const SerialSettings kCatSettings{B115200, false, false, 1, 0, false};

// Reads the answer to "DT;" one character at a time until five have come or one second passes
// without a character.
std::string ReadIdentity(int fd, const char* path) {
  std::string answer;
  while (answer.size() < 5) {
    if (SerialWaitInput(fd, kCatAnswerWaitMs) <= 0) break;
    char c = 0;
    int got = SerialReadAvailable(fd, &c, 1);
    if (got <= 0) break;
    answer += c;
    LogInfo("Received %d \"%s\" %s", got, answer.c_str(), path);
  }
  LogInfo("Received \"%s\" %s", answer.c_str(), path);
  return answer;
}

// Opens one candidate and asks it who it is. The descriptor when it is the transceiver, else -1
// (closed).
int TryPort(const char* path) {
  int fd = OpenSerialDevice(path);
  if (fd < 0) {
    int e = errno;
    LogInfo("Cannot open %s, error %d -%s", path, e, strerror(e));
    return -1;
  }
  LogInfo("Opened  %s", path);
  LogProgress("Opened %s%s\n", path, kDashes);
  SerialSetModemLines(fd, kModemLineDtr, false);
  if (ConfigureSerialPort(fd, kCatSettings) != 0) {
    int e = errno;
    LogInfo("Cannot set %s, error %d -%s", path, e, strerror(e));
    close(fd);
    return -1;
  }
  LogInfo("Set %s", path);
  LogProgress("set %s%s\n", path, kDashes);
  LogInfo("Send \"DT;\" %s", path);
  SerialWriteAll(fd, "DT;", 3);
  LogInfo("Sent \"DT;\" %s", path);
  LogProgress("sent %s%s\n", path, kDashes);
  // The answer is read with waits of a second on the board clock for each character; the port
  // is not set again, as that would flush an answer already there.
  BoardSleepMs(100);
  SerialSetModemLines(fd, kModemLineDtr | kModemLineRts, false);
  std::string answer = ReadIdentity(fd, path);
  if (answer.compare(0, 5, kCatIdentity) == 0) {
    // The rest of the answer, its ';', is no answer for the remote client.
    while (SerialWaitInput(fd, kCatAnswerWaitMs) > 0) {
      char c = 0;
      if (SerialReadAvailable(fd, &c, 1) != 1 || c == ';') break;
    }
    LogProgress("received DT001; %s%s\n", path, kDashes);
    return fd;
  }
  close(fd);
  LogInfo("Cannot connect NEB using %s", path);
  return -1;
}

void PublishCatPort(Works* w, int fd) {
  int previous = w->catFD.exchange(fd);
  if (previous > 0 && previous != fd) close(previous);
}

bool CatLinkOn(Works* w) {
  return w->running.load() != 0 && w->setup != nullptr && w->setup->EnableCAT.load() == '1';
}

}  // namespace

int VerifyCAT(Works* w) {
  char port[sizeof w->setup->CatPort];
  snprintf(port, sizeof port, "%s", w->setup->CatPort);
  LogProgress("CAT serial search...\n");
  std::vector<std::string> paths = BoardGlob("/dev/ttyUSB*");
  if (paths.empty()) {
    LogProgress("No CAT serial port found\n");
    return -1;
  }
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    int fd = TryPort(it->c_str());
    if (fd >= 0) {
      PublishCatPort(w, fd);
      LogProgress("CAT serial found:  %s%s\n", it->c_str(), kDashes);
      return 0;
    }
    BoardSleepMs(2);
  }
  LogError("Unable to open device %s", port);
  LogProgress("CAT: Unable to open device %s\n", port);
  return -1;
}

bool CatAnswerAdd(CatAnswer* a, char byte) {
  if (a->length >= kCatAnswerMax || (a->length > 0 && a->text[a->length - 1] == ';')) a->length = 0;
  a->text[a->length++] = byte;
  if (byte == ';') return true;
  if (a->length == kCatAnswerMax) a->length = 0;  // no answer is this long: dropped
  return false;
}

void* Cat(void* arg) {
  auto* w = static_cast<Works*>(arg);
  BoardSleepMs(kCatStartDelayMs);
  char port[sizeof w->setup->CatPort];
  snprintf(port, sizeof port, "%s", w->setup->CatPort);
  if (VerifyCAT(w) != 0) {
    LogError("Unable to open device %s", port);
    LogProgress("CAT: Unable to open device %s\n", port);
    ExitCAT(w);
    return nullptr;
  }
  const int fd = w->catFD.load();
  LogInfo("OK works->catFD=%d (%s)", fd, port);
  CatAnswer answer;
  char bytes[64];
  // The port is read only while it is still the link's: ExitCAT from another thread closes it.
  while (CatLinkOn(w) && w->catFD.load() == fd) {
    if (SerialWaitInput(fd, kCatStopCheckMs) <= 0) continue;
    int got = SerialReadAvailable(fd, bytes, sizeof bytes);
    if (got < 0) {
      LogError("CAT read error %d", errno);
      break;
    }
    for (int i = 0; i < got; ++i) {
      if (CatAnswerAdd(&answer, bytes[i])) sendWebSockCatFrame(w, answer.text, answer.length);
    }
  }
  ExitCAT(w);
  return nullptr;
}

namespace {

// Held while the CAT port is written or closed (one CAT port per process).
std::mutex g_catWrite;

}  // namespace

CatWriteResult CatWrite(Works* w, const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(g_catWrite);
  int fd = w->catFD.load();
  if (fd <= 0) return CatWriteResult::Closed;
  return SerialWriteAll(fd, data, length) ? CatWriteResult::Written : CatWriteResult::Failed;
}

CatWriteResult CatSetDtr(Works* w, bool on) {
  std::lock_guard<std::mutex> hold(g_catWrite);
  int fd = w->catFD.load();
  if (fd <= 0) return CatWriteResult::Closed;
  return SerialSetModemLines(fd, kModemLineDtr, on) ? CatWriteResult::Written : CatWriteResult::Failed;
}

void ExitCAT(Works* w) {
  LogProgress("CAT: EXIT!!\n");
  {
    std::lock_guard<std::mutex> hold(g_catWrite);
    int fd = w->catFD.exchange(0);
    if (fd > 0) close(fd);
  }
  if (w->setup != nullptr) w->setup->EnableCAT = '0';
  AddErrore(w, kErrRemoteCat);
}
