// Fuzz target: the UTF-8 decoder of the panel's text, on any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/utf8.h"
#include "fuzz_board.h"

namespace {

// The standard encoding of a scalar value, to check a well-formed sequence against.
std::vector<uint8_t> Encode(uint32_t cp) {
  if (cp < 0x80) return {static_cast<uint8_t>(cp)};
  if (cp < 0x800) return {static_cast<uint8_t>(0xC0 | (cp >> 6)), static_cast<uint8_t>(0x80 | (cp & 0x3F))};
  if (cp < 0x10000)
    return {static_cast<uint8_t>(0xE0 | (cp >> 12)), static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<uint8_t>(0x80 | (cp & 0x3F))};
  return {static_cast<uint8_t>(0xF0 | (cp >> 18)), static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)),
          static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)), static_cast<uint8_t>(0x80 | (cp & 0x3F))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // A copy of exactly the input's length, so that a read past the end is an AddressSanitizer report.
  std::vector<uint8_t> text(data, data + size);
  int len = static_cast<int>(size);
  int pos = 0;
  for (;;) {
    int at = pos, valid = -1;
    uint32_t cp = 1;
    int r = utf8_get_next_char(text.data(), len, &pos, &valid, &cp);
    if (r == -1) {
      if (at != len) FuzzFail("end reported at %d of %d", at, len);
      break;
    }
    if (r != 1 || pos <= at || pos > len || pos - at > 4) FuzzFail("step from %d to %d of %d", at, pos, len);
    if (valid == 1) {
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) FuzzFail("code point %x is not a scalar value", cp);
      std::vector<uint8_t> bytes(text.begin() + at, text.begin() + pos);
      if (Encode(cp) != bytes) FuzzFail("code point %x at %d is not what its bytes encode", cp, at);
    } else if (valid != 0 || cp != 0 || pos - at > 3) {
      FuzzFail("ill-formed sequence at %d: valid %d, code point %x, %d bytes", at, valid, cp, pos - at);
    }
  }
  return 0;
}
