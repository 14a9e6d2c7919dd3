// The power micro-controller link on GPIO 4 (data) and GPIO 6 (clock): the choice of the next command and the bit-banged transaction, serviced once per scan pass by the button thread.
#include "panel/tiny_link.h"

#include "amplifier/error_list.h"
#include "record/globals.h"
#include "record/works.h"
#include "panel/gpio_lines.h"
#include "platform/board_clock.h"
#include "platform/log.h"

std::atomic<uint8_t>* TinyReplySlot(Works* w, uint8_t command) {
  switch (command & 7) {
    case 0:
      return &w->TinyVersion;
    case 1:
      return &w->TinyV12;
    case 2:
      return &w->TinyV15;
    case 3:
      return &w->TinyVamp;
    case 5:
      return &w->TinyStatus;
    default:
      return nullptr;
  }
}

void TinyChooseNext(Works* w, TinyLink* link) {
  if (w->tinyCmd.load() != kTinyIdle) return;
  int32_t countdown = w->TinyPollCountdown.load();
  if (countdown > 0) {
    w->TinyPollCountdown = countdown - 1;
    return;
  }
  w->TinyPollCountdown = kTinyChoicePasses;

  uint8_t priority = tempflag_processextREMLOCOFF.load();
  if (priority != 0) {
    // A priority command goes first; a mailbox command waiting meanwhile stays in the mailbox,
    // its requester still waiting, and goes out at a later choice.
    LogProgress("CMD TINY PRIORITY %0x\n", priority);
    w->tinyCmd = priority;
    tempflag_processextREMLOCOFF = 0;
    link->mailboxTaken = 0;
    return;
  }
  uint8_t mailbox = w->TinyMailbox.load();
  if (mailbox != 0) {
    w->tinyCmd = mailbox;
    link->mailboxTaken = mailbox;
    return;
  }
  uint8_t index = w->TinyPollIndex.load();
  if (index < 5) {
    w->tinyCmd = kTinyPollCommands[index];
    w->TinyPollIndex = static_cast<uint8_t>(index + 1);
  } else {
    w->TinyPollIndex = 0;
  }
}

uint16_t TinyExchange(GpioLines* lines, uint8_t command) {
  for (int bit = 7; bit >= 0; --bit) {
    DrivePin(lines, kPinTinyClock, 1);
    BoardSleepUs(kTinyBitWaitUs);
    DrivePin(lines, kPinTinyData, (command >> bit) & 1);
    BoardSleepUs(kTinyBitWaitUs);
    DrivePin(lines, kPinTinyClock, 0);
    BoardSleepUs(kTinyBitWaitUs);
  }

  SetPinInput(lines, kPinTinyData);
  DrivePin(lines, kPinTinyClock, 1);
  BoardSleepUs(3 * kTinyBitWaitUs);  // three waits with no change of the lines between them: one sleep

  uint16_t answer = 0;
  for (int bit = 0; bit < 12; ++bit) {
    DrivePin(lines, kPinTinyClock, 0);
    BoardSleepUs(kTinyBitWaitUs);
    answer = static_cast<uint16_t>((answer << 1) | ReadPin(lines, kPinTinyData));
    DrivePin(lines, kPinTinyClock, 1);
    BoardSleepUs(kTinyBitWaitUs);
  }

  SetPinOutput(lines, kPinTinyData);
  DrivePin(lines, kPinTinyData, 1);
  DrivePin(lines, kPinTinyClock, 1);
  return answer;
}

bool TinyAnswered(uint16_t received) { return received != 0 && received != 0xFFF; }

void TinyNoteAnswer(Works* w, TinyLink* link, bool answered) {
  if (answered) {
    link->unanswered = 0;
    if (link->silent) {
      link->silent = false;
      LogInfo("TINY: the power micro-controller answers again");
      DeleteEndedErrors(w, {kErrPowerMicroComm});
    }
    return;
  }
  if (link->unanswered < kTinySilentExchanges) ++link->unanswered;
  if (link->unanswered < kTinySilentExchanges) return;
  if (!link->silent) {
    link->silent = true;
    LogError("TINY: no answer from the power micro-controller in %d exchanges", kTinySilentExchanges);
  }
  // Listed again when an error reset took it away, or when the list did not take codes yet (the
  // amplifier's start-up): the micro is still silent.
  if (ExistError(w, kErrPowerMicroComm) == 0) AddErrore(w, kErrPowerMicroComm);
}

void TinyTransaction(Works* w, TinyLink* link) {
  uint8_t command = w->tinyCmd.load();
  if (command == kTinyIdle) return;
  uint16_t answer = TinyExchange(link->lines, command);
  if (std::atomic<uint8_t>* slot = TinyReplySlot(w, command)) *slot = static_cast<uint8_t>(answer & 0xFF);
  w->tinyCmd = kTinyIdle;
  if (link->mailboxTaken != 0) {
    // Only the requester of the command just clocked out is released; a requester that gave up
    // and withdrew it, or posted another meanwhile, is left as it is.
    uint8_t taken = link->mailboxTaken;
    w->TinyMailbox.compare_exchange_strong(taken, 0);
    link->mailboxTaken = 0;
  }
  TinyNoteAnswer(w, link, TinyAnswered(answer));
}

void TinyLinkPass(Works* w, TinyLink* link) {
  TinyChooseNext(w, link);
  TinyTransaction(w, link);
}
