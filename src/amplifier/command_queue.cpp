// The ring of amplifier command codes: appends from any thread, and the link thread's choice of what to send next.
#include "amplifier/command_queue.h"

#include <mutex>

#include "amplifier/linear_codes.h"
#include "record/globals.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"

namespace {

std::mutex g_appendMutex;
thread_local bool t_isLinkThread = false;

int Next(int index) { return index + 1 >= kCmdQueueSize ? 0 : index + 1; }

// The codes that put the amplifier into a safe state: protection mode on, attenuator fully in,
// standby. The last slots of the ring are kept for them, so that a ring filled by ordinary
// commands never keeps the protection from going out.
bool IsProtectionCode(int code) {
  return code == kCmdProtectionOn || code == kCmdAttenuatorFull || code == kCmdAmpBypass;
}
constexpr int kProtectionSlots = 3;

int Pending(int in, int out) { return (in - out + kCmdQueueSize) % kCmdQueueSize; }

}  // namespace

void MarkLinkThread() { t_isLinkThread = true; }

bool CmdQueueEmpty(Works* w) { return w->cmdQueueOut.load() == w->cmdQueueIn.load(); }

bool IncPNTIn_CMDLinear(int code, Works* w) {
  const int64_t deadline = BoardNowMs() + kQueueFullWaitMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_appendMutex);
      int in = w->cmdQueueIn.load();
      int limit = kCmdQueueSize - 1 - (IsProtectionCode(code) ? 0 : kProtectionSlots);
      if (Pending(in, w->cmdQueueOut.load()) < limit) {
        w->cmdQueue[in] = code;
        w->cmdQueueIn = Next(in);  // published after the slot holds the code
        return true;
      }
    }
    if (t_isLinkThread || BoardNowMs() >= deadline) break;
    BoardSleepMs(1);  // the link thread takes one command per exchange
  }
  LogError("Linear: command queue full, command %d dropped", code);
  return false;
}

int TakeQueuedCmd(Works* w) {
  int out = w->cmdQueueOut.load();
  if (out == w->cmdQueueIn.load()) return -1;
  int code = w->cmdQueue[out].exchange(0);
  w->cmdQueueOut = Next(out);
  return code;
}

void NextCmdPriority(Works* w, int next) {
  w->retryCount = 0;
  if (w->cmdQueueActive.load() == 0) {
    linearProcessStatus = next;
    return;
  }
  int code = TakeQueuedCmd(w);
  if (code >= 0) {
    LogProgress("cmd ext: %d\n", code);
    linearProcessStatus = code;
    return;
  }
  w->cmdQueueActive = 0;
  linearProcessStatus = next;
  if (w->sendAllForError.load() == 1) {
    LogProgress(">>> ERRORI: Send All CMD for Error\n");
    w->sendAllForError = 2;
  }
}
