// The board every fuzz target runs on: a private board root, quiet logs, a fast clock and a fresh works record per input.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "record/works.h"

// Once per process: a board root under $TMPDIR (removed at exit) with its /opt/set, the
// stand-in board commands, no system log (a fuzzer would flood it) and a board clock so fast
// that the link code's pauses cost nothing.
void FuzzBoardInit();

// Writes the input as the board file `absolute` (e.g. "/opt/set/filter.txt"), byte for byte.
void FuzzWriteBoardFile(const char* absolute, const uint8_t* data, size_t size);
void FuzzWriteBoardFile(const char* absolute, const std::string& text);
// Removes a board file left by an earlier input, so that every input is read on its own.
void FuzzRemoveBoardFile(const char* absolute);

// A zero-filled works record with what start-up attaches to it (settings record, transceiver
// block, locks, spectrum) and every default start-up applies before the files are read. One at
// a time: every one is built in the same memory, so that an input costs no large allocation.
class FuzzWorks {
 public:
  FuzzWorks();
  ~FuzzWorks();
  FuzzWorks(const FuzzWorks&) = delete;
  FuzzWorks& operator=(const FuzzWorks&) = delete;
  Works* get() { return works_; }
  Works* operator->() { return works_; }

 private:
  Works* works_;
};

// A property of the input does not hold: says which and aborts (a finding of the fuzzer).
[[noreturn]] void FuzzFail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Takes every queued amplifier command and builds its text, as the link thread would send it.
void FuzzSendQueuedCommands(Works* works);

// v + d without overflow: the frequencies next to a band edge read from a file.
inline int32_t FrequencyNear(int32_t v, int32_t d) {
  int64_t sum = static_cast<int64_t>(v) + d;
  return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}
