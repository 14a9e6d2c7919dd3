// The serial CAT link with an FT-817 protocol transceiver: the frequency request, the 5-byte BCD reply, its checks and the thread that polls without pause.
#include "transceiver/cat_serial.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/serial_port.h"

namespace {

// The request: four parameter bytes of zero, then the opcode.
const uint8_t kFreqModeRequest[kFt817CommandBytes] = {0x00, 0x00, 0x00, 0x00, kFt817ReadFreqMode};

void ReportLinkFault(Works* w, const char* format, const char* port) {
  snprintf(w->LinkFaultText, sizeof w->LinkFaultText, format, port);
  w->LinkFault = 2;  // after the text: a reader that sees the code finds the text complete
}

int BcdPair(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

void SendRequest(int fd, CatSerialExchange* x) {
  // Whatever waits on the line now (a stray byte, the rest of an earlier reply) belongs to no
  // reply of this request: it would shift every later reply by its length.
  SerialDiscardInput(fd);
  writeSerialCatPort(fd, kFreqModeRequest, kFt817CommandBytes, x);
  x->lastCommandSent = kFt817ReadFreqMode;
  x->catProcessStatus = 2;
}

void WaitForReply(int fd, CatSerialExchange* x) {
  if (SerialBytesWaiting(fd) <= 0) {
    int64_t waited = BoardNowMs() - x->requestMs;
    x->counterimeoutCAT = static_cast<int32_t>(std::min<int64_t>(waited, kCatSerialTimeoutMs));
    if (waited >= kCatSerialTimeoutMs) {
      LogProgress("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
      x->fill = 0;
      x->catProcessStatus = 3;
      BoardSleepMs(kCatSerialTimeoutPauseMs);
      return;
    }
    SerialWaitInput(fd, std::min<int64_t>(kCatSerialTimeoutMs - waited, kCatSerialStopCheckMs));
    return;
  }
  uint8_t byte = 0;
  int got = SerialReadAvailable(fd, &byte, 1);
  if (got != 1) {
    LogError("timeout %d\n", got);
    BoardSleepMs(kCatSerialReplyPauseMs);
    return;
  }
  x->reply[x->fill++] = byte;
  if (x->fill == kFt817ReplyBytes) {
    x->fill = 0;
    x->catProcessStatus = 1;
  }
}

}  // namespace

int VerifyByteFreq(uint8_t byte) { return ((byte >> 4) <= 9 && (byte & 0x0F) <= 9) ? 0 : 1; }

uint32_t DecodeBcdFrequency(const uint8_t* reply) {
  return static_cast<uint32_t>(BcdPair(reply[0])) * 10000000u + static_cast<uint32_t>(BcdPair(reply[1])) * 100000u +
         static_cast<uint32_t>(BcdPair(reply[2])) * 1000u + static_cast<uint32_t>(BcdPair(reply[3])) * 10u;
}

bool writeSerialCatPort(int fd, const uint8_t* bytes, int count, CatSerialExchange* x) {
  bool ok = SerialWriteAll(fd, bytes, count > 0 ? static_cast<size_t>(count) : 0);
  x->counterimeoutCAT = 0;
  x->requestMs = BoardNowMs();
  return ok;
}

void DecodeCatSerialCmd(Works* w, CatSerialExchange* x, const uint8_t* r, int count) {
  if (x->lastCommandSent == kFt817ReadFreqMode && count >= kFt817ReplyBytes) {
    if (VerifyByteFreq(r[0]) != 0 || VerifyByteFreq(r[1]) != 0 || VerifyByteFreq(r[2]) != 0 ||
        VerifyByteFreq(r[3]) != 0) {
      LogProgress("CAT FT817 freq not decoded :  %02x %02x %02x %02x %02x\n", r[0], r[1], r[2], r[3], r[4]);
      ++w->catSerRefused;
    } else {
      // A frequency outside every band is the transceiver's frequency all the same: the
      // frequency-change handling gives it no band, as it does for the other interfaces.
      uint32_t hz = DecodeBcdFrequency(r);
      uint32_t held = w->catSerFreq.load();
      if (hz == 0) {
        // No transceiver is tuned to 0 Hz: the reply names no frequency, and 0 stays the value
        // of "none decoded yet".
        x->pendingFreq = 0;
        ++w->catSerRefused;
      } else if (hz == held) {
        x->pendingFreq = 0;
        ++w->catSerReplies;
      } else if (hz == x->pendingFreq) {
        // Two replies in a row agree: this is the transceiver's frequency, not a damaged reply.
        w->catSerFreq = hz;
        x->pendingFreq = 0;
        ++w->catSerReplies;
      } else {
        x->pendingFreq = hz;
        ++w->catSerRefused;
      }
    }
  }
  x->lastCommandSent = 0;
}

bool CatSerialLinkOn(Works* w) {
  return w->running.load() != 0 && w->setup != nullptr && w->setup->CatSerialEnable.load() == '1';
}

int OpenCatSerialPort(Works* w) {
  char port[sizeof w->setup->CatSerialPort];
  snprintf(port, sizeof port, "%s", w->setup->CatSerialPort);
  LogInfo("Init CATSerial Port %s", port);
  int fd = OpenSerialDevice(port);
  if (fd < 0) {
    LogError("Unable to open device %s", port);
    ReportLinkFault(w, "CAT: Unable to open device %s", port);
    return -1;
  }
  // 38400 baud both ways, 8 data bits, 2 stop bits, no parity, receiver on, modem lines
  // ignored, parity errors ignored, raw; reads of at least one byte without a timer. The input
  // is flushed before the settings apply.
  const SerialSettings settings{B38400, true, false, 1, 0, false};
  if (ConfigureSerialPort(fd, settings) != 0) {
    LogError("Unable to set comm port %s", port);
    ReportLinkFault(w, "CAT: Unable to set comm port %s", port);
    close(fd);
    return -1;
  }
  w->catSerFD = fd;
  LogInfo("OK works->catSerFD=%d (%s)", fd, port);
  LogProgress("---------------- OK works->catSerFD=%d (%s)\n", fd, port);
  return fd;
}

void CatSerialStep(Works* w, int fd, CatSerialExchange* x) {
  switch (x->catProcessStatus) {
    case 3:
      SendRequest(fd, x);
      break;
    case 2:
      WaitForReply(fd, x);
      break;
    case 1:
      DecodeCatSerialCmd(w, x, x->reply, kFt817ReplyBytes);
      x->fill = 0;
      x->catProcessStatus = 3;
      BoardSleepMs(kCatSerialReplyPauseMs);
      break;
    default:
      x->catProcessStatus = 3;
      break;
  }
}

void* CatSerial(void* arg) {
  auto* w = static_cast<Works*>(arg);
  int fd = OpenCatSerialPort(w);
  if (fd < 0) return nullptr;
  CatSerialExchange exchange;
  while (CatSerialLinkOn(w)) CatSerialStep(w, fd, &exchange);
  w->catSerFD = -1;
  close(fd);
  return nullptr;
}
