// Fuzz target: the settings file /opt/set/setup.txt, read as at start, written back and read again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "record/setup.h"
#include "fuzz_board.h"
#include "record/bank_state.h"

namespace {

// The settings of a file as the writer would put them back.
size_t LoadAndFormat(char* out, size_t size) {
  FuzzWorks w;
  LoadSetupFile(w.get(), false);
  // Start-up goes on with the bank the file names: it must be one of the banks.
  if (w->NumBanco < 0 || w->NumBanco >= kBankCount) FuzzFail("bank %d read from the settings file", w->NumBanco.load());
  return FormatSetup(w.get(), out, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWriteBoardFile(kSetupPath, data, size);
  static char first[kSetupFileMax];
  static char second[kSetupFileMax];
  size_t firstLen = LoadAndFormat(first, sizeof first);
  // What the controller writes, it reads back to the same settings.
  FuzzWriteBoardFile(kSetupPath, reinterpret_cast<const uint8_t*>(first), firstLen);
  size_t secondLen = LoadAndFormat(second, sizeof second);
  if (firstLen != secondLen || memcmp(first, second, firstLen) != 0) {
    size_t at = 0;
    while (at < firstLen && at < secondLen && first[at] == second[at]) ++at;
    while (at > 0 && first[at - 1] != '\n') --at;
    FuzzFail("settings change when written and read back:\n  written: %.80s\n  read back as: %.80s", first + at,
             second + at);
  }
  return 0;
}
