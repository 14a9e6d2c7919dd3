// The power micro-controller link on GPIO 4 (data) and GPIO 6 (clock): the choice of the next command and the bit-banged transaction, serviced once per scan pass by the button thread.
#pragma once

#include <atomic>
#include <cstdint>

struct Works;
struct GpioLines;

constexpr uint8_t kTinyIdle = 0xFF;           // tinyCmd with no transaction pending
constexpr int32_t kTinyChoicePasses = 200;    // scan passes between two choices
constexpr int64_t kTinyBitWaitUs = 200;       // every wait of the transaction
constexpr int kTinySilentExchanges = 3;       // exchanges in a row without an answer: the micro is silent

// What the button thread keeps between the choice and the end of the transaction.
struct TinyLink {
  GpioLines* lines = nullptr;
  // The mailbox command the pending transaction carries, 0 when it carries none: only that
  // command's requester is released when the transaction ends.
  uint8_t mailboxTaken = 0;
  // Exchanges in a row that had no answer (counted up to kTinySilentExchanges), and whether the
  // micro has been found silent.
  int unanswered = 0;
  bool silent = false;
};

// The command of each slot of the poll cycle; slot 5 sends nothing.
constexpr uint8_t kTinyPollCommands[5] = {0xD1, 0xD2, 0xD3, 0xD0, 0xD5};

// The reply slot of a command (its low three bits): TinyVersion, TinyV12, TinyV15, TinyVamp,
// TinyStatus; nullptr for 4, 6 and 7, whose replies are dropped.
std::atomic<uint8_t>* TinyReplySlot(Works* works, uint8_t command);

// While no transaction is pending: counts the passes down and, every kTinyChoicePasses + 1
// passes, takes the priority command, else the mailbox command, else the next poll command.
void TinyChooseNext(Works* works, TinyLink* link);

// The wire exchange: eight bits out, most significant first, with the data set while the clock
// is high; GPIO 4 turned to an input, twelve bits in; both lines back to their idle high.
// Returns the twelve bits received. Lasts about 10.2 ms of 200 us waits.
uint16_t TinyExchange(GpioLines* lines, uint8_t command);

// Whether twelve received bits are an answer. A micro that does not answer leaves the data line
// undriven, so it reads one level for all twelve bits, whichever way the line floats; the micro
// always answers with both levels on the line.
bool TinyAnswered(uint16_t received);

// Follows the answers of the exchanges: after kTinySilentExchanges in a row without one, the micro
// is silent: logged once and kErrPowerMicroComm raised; raised again while it stays silent when an
// error reset has taken it away. The first answer after that logs once and clears it.
void TinyNoteAnswer(Works* works, TinyLink* link, bool answered);

// When a command is pending (tinyCmd not kTinyIdle): the exchange, the reply's low eight bits in
// the command's slot, tinyCmd idle again and, when the command came from the mailbox, the
// mailbox emptied for its requester; then the answer is noted (TinyNoteAnswer).
void TinyTransaction(Works* works, TinyLink* link);

// Both steps, as the scan pass runs them.
void TinyLinkPass(Works* works, TinyLink* link);
