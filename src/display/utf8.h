// One character of a UTF-8 text: the decoder the text renderer walks strings with.
#pragma once

#include <cstdint>

// -1 when pos >= len; otherwise 1 with the character at byte pos decoded: valid 1 and its code
// point for a well-formed sequence, valid 0 and code point 0 for an ill-formed one, and pos moved
// past the bytes consumed (never past len).
int utf8_get_next_char(const uint8_t* str, int len, int* pos, int* valid, uint32_t* codePoint);
