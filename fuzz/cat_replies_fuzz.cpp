// Fuzz target: what the transceivers send on the CAT lines: the FT-817's replies cut into 5-byte answers and decoded, and the USB CAT port's answers framed at ';'.
#include <cstddef>
#include <cstdint>

#include "fuzz_board.h"
#include "transceiver/cat_link.h"
#include "transceiver/cat_serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWorks w;
  // The FT-817: every 5 bytes are one reply to the frequency request. A new frequency is taken
  // only when this reply and the last BCD reply before it both say it.
  CatSerialExchange x;
  bool previousValid = false;  // a BCD reply came before
  uint32_t previousHz = 0;     // the frequency it said
  for (size_t i = 0; i + kFt817ReplyBytes <= size; i += kFt817ReplyBytes) {
    const uint8_t* reply = data + i;
    uint32_t held = w->catSerFreq.load();
    x.lastCommandSent = kFt817ReadFreqMode;
    DecodeCatSerialCmd(w.get(), &x, reply, kFt817ReplyBytes);
    bool valid = VerifyByteFreq(reply[0]) == 0 && VerifyByteFreq(reply[1]) == 0 && VerifyByteFreq(reply[2]) == 0 &&
                 VerifyByteFreq(reply[3]) == 0;
    uint32_t hz = valid ? DecodeBcdFrequency(reply) : 0;
    uint32_t f = w->catSerFreq.load();
    if (f != held && !(valid && previousValid && f == hz && f == previousHz))
      FuzzFail("frequency %u Hz taken without two replies saying it", f);
    if (valid) {
      previousValid = true;
      previousHz = hz;
    }
  }
  // The USB CAT port: the same bytes as its answers.
  CatAnswer answer;
  for (size_t i = 0; i < size; ++i) {
    if (!CatAnswerAdd(&answer, static_cast<char>(data[i]))) continue;
    if (answer.length < 1 || answer.length > kCatAnswerMax || answer.text[answer.length - 1] != ';')
      FuzzFail("an answer of %d bytes", answer.length);
  }
  return 0;
}
