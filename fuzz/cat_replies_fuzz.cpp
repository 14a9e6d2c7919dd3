// Fuzz target: what the transceivers send on the CAT lines: the FT-817's replies cut into 5-byte answers and decoded, and the USB CAT port's answers framed at ';'.
#include <cstddef>
#include <cstdint>

#include "fuzz_board.h"
#include "transceiver/cat_link.h"
#include "transceiver/cat_serial.h"
#include "tuner/band_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWorks w;
  SetDefaultBandPlan(w.get());
  w->NumBands = kMaxBands;
  // The FT-817: every 5 bytes are one reply to the frequency request.
  CatSerialExchange x;
  for (size_t i = 0; i + kFt817ReplyBytes <= size; i += kFt817ReplyBytes) {
    x.lastCommandSent = kFt817ReadFreqMode;
    DecodeCatSerialCmd(w.get(), &x, data + i, kFt817ReplyBytes);
    uint32_t f = w->catSerFreq.load();
    if (f != 0 && !CatSerialFrequencyUsable(w.get(), f)) FuzzFail("frequency %u Hz taken outside the bands", f);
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
