// The USB CAT link with the companion transceiver: the search of its port among the USB serial devices, the thread that forwards its answers to the remote client, and closing it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Works;

// Board milliseconds the search waits for each character of a port's answer to "DT;".
constexpr int kCatAnswerWaitMs = 1000;
// The transceiver's answer to "DT;" begins with these five characters.
constexpr const char* kCatIdentity = "DT001";
// Longest answer the CAT thread collects; a longer run without ';' is line noise.
constexpr int kCatAnswerMax = 200;
// Wait of the CAT thread before it searches the port, and its longest single wait on the port.
constexpr int kCatStartDelayMs = 3000;
constexpr int kCatStopCheckMs = 100;

// Searches the USB serial devices ("/dev/ttyUSB*" under the board root), from the last path to
// the first, for the one that answers "DT;" with "DT001": that one stays open in catFD (an
// earlier descriptor there is closed) and the result is 0. -1 when none answers.
int VerifyCAT(Works* works);

// The CAT thread: after kCatStartDelayMs searches the port, then forwards every answer of the
// transceiver (up to and including its ';') as one "CA" frame while EnableCAT is '1'; ends with
// ExitCAT. Started by StartThreadCAT.
void* Cat(void* works);

// Collects bytes of the transceiver's answers: each complete answer (ending in ';') goes to the
// frame sender; kCatAnswerMax bytes without ';' are dropped. Shared by the thread and its tests.
struct CatAnswer {
  char text[kCatAnswerMax];
  int length = 0;
};
// Adds one byte; true when it completed an answer (then text holds it, length counts the ';').
bool CatAnswerAdd(CatAnswer* answer, char byte);

// Closes the CAT link: "CAT: EXIT!!" on standard error, catFD closed when open and set to 0,
// EnableCAT switched off, error 20 raised. The close waits for a write in progress (CatWrite).
void ExitCAT(Works* works);

// What a write to the CAT port came to.
enum class CatWriteResult {
  Written,
  Closed,  // the link is closed (catFD 0): nothing was written
  Failed,  // the write failed; errno says why
};
// Writes to the CAT port, or sets or clears its DTR line, under the port's lock: the threads that
// key the transceiver and send it text never write into a descriptor that ExitCAT is closing,
// whose number the next open may reuse.
CatWriteResult CatWrite(Works* works, const void* data, size_t length);
CatWriteResult CatSetDtr(Works* works, bool on);
