// The reader of the companion transceiver's USB sample stream: device search and set-up, four bulk transfers in flight, their completion, and the hand-over of every Divide-th block to the spectrum analysis.
#pragma once

#include <cstdint>

struct Works;
struct UsbTransfer;

// Module name in the reader's log lines.
constexpr const char* kNebReadModule = "NEBRead";
// Consecutive failed transfers after which the stream ends.
constexpr int kNebReadMaxErrors = 10;

// The reader thread: runs while the stored EnableFFT is '1' and the system runs; every end goes
// through ExitNebread. works->nebReadRunning is 1 while it runs.
void* NEBRead(void* works);
// Completion of one of the reader's bulk transfers, inside the reader's event handling.
void cb_in(UsbTransfer* transfer);
// The common exit: closes the device if it was opened, clears works->nebReadRunning and raises
// error 5; the stored EnableFFT is left alone. From inside a completion it only ends the event
// loop, and the reader finishes the exit once its event handling has returned.
void ExitNebread(Works* works);

// The reader's counters, for the tests and the simulated board's console.
int32_t NebReadErrCounter();
float NebReadRecalc();
// Completed transfers since the reader started, and those converted (run-time switch on).
uint32_t NebReadBlocks();
uint32_t NebReadBlocksConverted();
