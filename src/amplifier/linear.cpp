// The amplifier link thread: port set-up, frames with their CRC, the reply wait and the sending of queued commands.
#include "amplifier/linear.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "amplifier/amp_commands.h"
#include "amplifier/amp_decoder.h"
#include "amplifier/command_queue.h"
#include "amplifier/crc8.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "amplifier/link_commands.h"
#include "amplifier/thresholds.h"
#include "record/globals.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/serial_port.h"

namespace {

// Board time of the latest send, microseconds: the reply wait is measured from it.
std::atomic<int64_t> g_sentAtUs{0};

void ReportOpenFailure(Works* w, const char* what, const char* port) {
  LogError("%s %s", what, port);
  LogProgress("%s %s\n", what, port);
  snprintf(w->LinkFaultText, sizeof w->LinkFaultText, "Linear: %s %s", what, port);
  w->LinkFault = 1;
}

// Sends the command of a state code; false when the code names no command.
bool SendCommand(Works* w, int code) {
  if (code == kCmdAttenuator || code == kCmdAttenuatorTune || code == kCmdAttenuatorFull) {
    int step = AttenuatorStepOf(w, code);
    if (AttenuatorCommandText(step) == nullptr) return false;
    SetAttenuatorCMD(w, step, code);
    return true;
  }
  const char* letters = LinearCommandLetters(code);
  char text[32];
  int len = letters != nullptr ? BuildLinearCommand(w, code, text, sizeof text) : 0;
  if (len == 0) return false;
  LastCmdSent(w, letters[0], letters[1], code);
  writeLinearPort(w->linFD, text, len, w);
  AfterLinearCommandSent(w, code, text);
  linearProcessStatus = kLinearReceive;
  return true;
}

// One step of the reply wait: when the last read has been taken, waits for bytes (at most until
// the reply time-out, and never longer than kLinearStopCheckMs at a time) and reads what is
// there; the bytes go into the frame one by one up to ';'.
void Receive(Works* w, LinearReceiver* rx) {
  if (rx->inputTaken >= rx->inputLength) {
    int64_t waitedMs = (BoardNowUs() - g_sentAtUs.load()) / 1000;
    counterrortimeout = static_cast<int32_t>(std::min<int64_t>(waitedMs, INT32_MAX));
    if (waitedMs >= kLinearReplyTimeoutMs) {
      GestRetrayCMD(w);
      return;
    }
    int fd = w->linFD;
    if (SerialWaitInput(fd, std::min<int64_t>(kLinearReplyTimeoutMs - waitedMs, kLinearStopCheckMs)) <= 0) return;
    int n = SerialReadAvailable(fd, rx->input, sizeof rx->input);
    if (n <= 0) {
      LogError("timeout %d\n", n);
      GestRetrayCMD(w);
      BoardSleepMs(20);
      return;
    }
    rx->inputLength = n;
    rx->inputTaken = 0;
  }
  while (rx->inputTaken < rx->inputLength) {
    bool crcError = false;
    if (LinearReceiveByte(rx, rx->input[rx->inputTaken++], &crcError)) {
      linearProcessStatus = kLinearDecode;
      return;
    }
    if (crcError) {
      NextCmdPriority(w, kCmdStatus);
      BoardSleepMs(20);
      return;
    }
  }
}

// Before every send, retries included: what has come in and not been taken, in the receiver and
// on the line, is no answer to the command about to go out. A reply that came after its
// time-out would otherwise be taken for the answer to the next command, and every later reply
// with it.
void DropStaleInput(Works* w, LinearReceiver* rx) {
  rx->count = 0;
  rx->inputLength = rx->inputTaken = 0;
  SerialDiscardInput(w->linFD);
}

}  // namespace

bool LinearReceiveByte(LinearReceiver* rx, char byte, bool* crcError) {
  *crcError = false;
  if (rx->count >= kLinearFrameMax) {
    LogProgress("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n");
    rx->count = 0;
  }
  rx->frame[rx->count++] = byte;
  if (byte != ';') return false;
  rx->frame[rx->count] = '\0';
  int textLen = rx->count - 2;
  char crc[3] = "";
  if (textLen >= 1) Crc8Hex(Sys_Crc8Calculation(rx->frame + 2, textLen), true, crc);
  if (textLen >= 1 && rx->frame[0] == crc[0] && rx->frame[1] == crc[1]) return true;
  LogProgress("**** CHK ERROR!! %s %s\n", crc, rx->frame);
  rx->count = 0;
  *crcError = true;
  return false;
}

bool OpenLinear(Works* w) {
  char port[sizeof w->setup->LinPort];
  snprintf(port, sizeof port, "%s", w->setup->LinPort);
  int fd = OpenSerialDevice(port);
  if (fd < 0) {
    w->linFD = -1;
    ReportOpenFailure(w, "Unable to open device", port);
    return false;
  }
  const SerialSettings settings{B115200, false, true, 1, 5, false};
  if (ConfigureSerialPort(fd, settings) != 0) {
    close(fd);
    w->linFD = -1;
    ReportOpenFailure(w, "Unable to set comm port", port);
    return false;
  }
  w->linFD = fd;
  LogProgress("OK works->linFD=%d (%s) stato:%d\n", fd, port, linearProcessStatus.load());
  LogInfo("OK works->linFD=%d (%s)", fd, port);
  return true;
}

void writeLinearPort(int fd, const char* text, int length, Works*) {
  char frame[40];
  Crc8Hex(Sys_Crc8Calculation(text, length), false, frame);
  int n = 2 + snprintf(frame + 2, sizeof frame - 2, "%.*s", length, text);
  // A port that is gone ends this send here; the reply wait then runs into its time-out.
  SerialWriteAll(fd, frame, n > 0 ? static_cast<size_t>(n) : 0);
  g_sentAtUs = BoardNowUs();
  counterrortimeout = 0;
}

void SetAttenuatorCMD(Works* w, int step, int code) {
  const char* text = AttenuatorCommandText(step);
  if (text == nullptr) return;
  LastCmdSent(w, 'A', 'T', code);
  writeLinearPort(w->linFD, text, static_cast<int>(strlen(text)), w);
  linearProcessStatus = kLinearReceive;
  LogProgress("................AT>> %s\n", text);
}

void* Linear(void* arg) {
  auto* w = static_cast<Works*>(arg);
  MarkLinkThread();
  linearProcessStatus = kCmdStatus;
  OpenLinear(w);
  LinearReceiver rx;
  while (w->running.load() != 0) {
    int state = linearProcessStatus.load();
    if (state == kLinearReceive) {
      Receive(w, &rx);
    } else if (state == kLinearDecode) {
      DecodeCatCmd(w, rx.frame + 2, rx.count - 2);
      rx.count = 0;
    } else {
      DropStaleInput(w, &rx);
      if (!SendCommand(w, state)) {
        // A code that names no command would stop the link for good: it is dropped.
        LogError("Linear: no command for code %d, dropped", state);
        NextCmdPriority(w, kCmdStatus);
      }
    }
  }
  if (w->linFD >= 0) close(w->linFD);
  w->linFD = -1;
  return nullptr;
}
