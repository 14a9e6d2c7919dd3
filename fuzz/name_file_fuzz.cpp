// Fuzz target: the device name file /opt/set/name.txt.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_board.h"
#include "tuner/bank_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWriteBoardFile("/opt/set/name.txt", data, size);
  FuzzWorks w;
  LoadNameVEXMOR(w.get());
  // The screen draws the name as a C string: it must end inside its field.
  if (memchr(w->DeviceName, '\0', sizeof w->DeviceName) == nullptr) FuzzFail("device name without its end");
  return 0;
}
