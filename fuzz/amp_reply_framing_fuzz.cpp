// Fuzz target: the amplifier link's reply reception, byte by byte as the link thread takes them, with every complete frame decoded.
#include <cstddef>
#include <cstdint>

#include "amplifier/amp_decoder.h"
#include "amplifier/linear.h"
#include "fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWorks w;
  w->startupDone = 1;
  LinearReceiver rx;
  for (size_t i = 0; i < size; ++i) {
    bool crcError = false;
    if (LinearReceiveByte(&rx, static_cast<char>(data[i]), &crcError)) {
      DecodeCatCmd(w.get(), rx.frame + 2, rx.count - 2);
      rx.count = 0;
      FuzzSendQueuedCommands(w.get());
    }
  }
  return 0;
}
