// Fuzz target: the decoding of the amplifier's replies, each one the answer to a command just sent, in the states the link can be in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/amp_decoder.h"
#include "amplifier/link_commands.h"
#include "fuzz_board.h"

// Byte 0 sets the state: bit 0 the micro-controller is ready (measurements decoded), bit 1 the
// peak channel is on, bits 2..3 the tuning state. Then exchanges: one byte names the command
// sent (its code), the text up to the next ';' is its reply (the ';' is added when missing).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzBoardInit();
  FuzzWorks w;
  w->startupDone = 1;
  w->microReady = data[0] & 1;
  w->EnablePwrPeak = (data[0] >> 1) & 1;
  w->tuneState = (data[0] >> 2) & 3;
  std::vector<char> reply;
  for (size_t i = 1; i < size;) {
    int code = data[i++] % kLinearCodeCount;
    char text[64];
    const char* letters = LinearCommandLetters(code);
    if (letters != nullptr && BuildLinearCommand(w.get(), code, text, sizeof text) > 0) {
      LastCmdSent(w.get(), letters[0], letters[1], code);
      AfterLinearCommandSent(w.get(), code, text);
    }
    reply.clear();
    while (i < size && data[i] != ';') reply.push_back(static_cast<char>(data[i++]));
    ++i;
    // As the receiver leaves it: ended by ';' and then NUL.
    reply.push_back(';');
    int count = static_cast<int>(reply.size());
    reply.push_back('\0');
    DecodeCatCmd(w.get(), reply.data(), count);
    FuzzSendQueuedCommands(w.get());
  }
  return 0;
}
