// The one-command mailbox by which start-up and the panel talk to the power micro-controller.
#include "threads/tiny_mailbox.h"

#include "threads/threads.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"

namespace {

// Waits until the mailbox is empty, then puts the command in it. False at the deadline (board
// milliseconds). The mailbox is a cell, not a descriptor: it is looked at every millisecond.
bool Post(Works* w, uint8_t command, int64_t deadlineMs) {
  for (;;) {
    uint8_t empty = 0;
    if (w->TinyMailbox.compare_exchange_strong(empty, command)) return true;
    if (BoardNowMs() >= deadlineMs) return false;
    BoardSleepMs(1);
  }
}

bool WaitTaken(Works* w, int64_t deadlineMs) {
  while (w->TinyMailbox.load() != 0) {
    if (BoardNowMs() >= deadlineMs) return false;
    BoardSleepMs(1);
  }
  return true;
}

}  // namespace

bool CmandoTinyconAttesaStato(Works* w, uint8_t command) {
  if (!thrGPIO.started.load() || w->tinyLinkOff.load() != 0) {
    LogProgress("CmandoTinyconAttesaStato: no power micro link, command %x skipped\n", command);
    return false;
  }
  int64_t deadline = BoardNowMs() + kMailboxWaitMs;
  bool sent = Post(w, command, deadline) && WaitTaken(w, deadline) && Post(w, command, deadline) &&
              WaitTaken(w, deadline);
  if (!sent) {
    // Withdraw a copy that was not taken, so that a late button thread never sends it.
    uint8_t mine = command;
    w->TinyMailbox.compare_exchange_strong(mine, 0);
    LogError("CmandoTinyconAttesaStato: command %x not taken by the power micro link", command);
    return false;
  }
  LogProgress("CmandoTinyconAttesaStato stato: ...%x\n", w->TinyStatus.load());
  return true;
}
