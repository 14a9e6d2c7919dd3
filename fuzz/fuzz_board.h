// The board every fuzz target runs on: a private board root, quiet logs, a fast clock and a fresh works record per input.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>

#include "core/setup_text.h"
#include "core/works.h"
#include "transceiver/transceiver_params.h"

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
// block, locks, spectrum) and every default start-up applies before the files are read.
class FuzzWorks {
 public:
  FuzzWorks();
  Works* get() { return works_.get(); }
  Works* operator->() { return works_.get(); }

 private:
  std::unique_ptr<Works> works_;
  std::unique_ptr<SetupText> setup_;
  std::unique_ptr<TransceiverParams> rxParams_;
  pthread_mutex_t serMut_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t wsockMut_ = PTHREAD_MUTEX_INITIALIZER;
  std::unique_ptr<int32_t[]> spectrum_;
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
