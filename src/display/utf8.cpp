// One character of a UTF-8 text: the decoder the text renderer walks strings with.
#include "display/utf8.h"

namespace {

// What a first byte begins: the sequence's length, the range of its second byte (later bytes are
// always 80-BF) and the first byte's payload bits.
struct Lead {
  int length;
  uint8_t secondLow, secondHigh;
  uint32_t bits;
};

// The well-formed sequences by their first byte; length 0 for a byte that begins none.
Lead LeadOf(uint8_t b) {
  if (b <= 0x7F) return {1, 0, 0, b};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF, b & 0x1Fu};
  if (b == 0xE0) return {3, 0xA0, 0xBF, b & 0x0Fu};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF, b & 0x0Fu};
  if (b == 0xED) return {3, 0x80, 0x9F, b & 0x0Fu};
  if (b == 0xF0) return {4, 0x90, 0xBF, b & 0x07u};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF, b & 0x07u};
  if (b == 0xF4) return {4, 0x80, 0x8F, b & 0x07u};
  return {0, 0, 0, 0};
}

}  // namespace

int utf8_get_next_char(const uint8_t* str, int len, int* pos, int* valid, uint32_t* codePoint) {
  int at = *pos;
  if (at < 0 || at >= len) return -1;
  Lead lead = LeadOf(str[at]);
  *valid = 0;
  *codePoint = 0;
  if (lead.length == 0) {
    *pos = at + 1;
    return 1;
  }
  uint32_t cp = lead.bits;
  // Consumes the longest prefix that could still begin a well-formed sequence, at least one byte;
  // a byte at or past len counts as missing and is never read.
  for (int k = 1; k < lead.length; ++k) {
    uint8_t low = k == 1 ? lead.secondLow : 0x80;
    uint8_t high = k == 1 ? lead.secondHigh : 0xBF;
    if (at + k >= len || str[at + k] < low || str[at + k] > high) {
      *pos = at + k;
      return 1;
    }
    cp = (cp << 6) | (str[at + k] & 0x3Fu);
  }
  *pos = at + lead.length;
  *valid = 1;
  *codePoint = cp;
  return 1;
}
