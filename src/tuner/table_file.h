// The numbers of the tuner's plain-text table files and the text of a table file before it is written whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Longest line of a table file that is examined (ReadSettingsLine drops the rest of a longer one).
constexpr int kTableLineMax = 511;

// The numbers of a data line. Each reads one number at *text (leading blanks skipped) and moves
// *text past it; text that is no number reads as 0 and *text stays where it was.
uint32_t ReadUnsignedAutoBase(const char** text);  // decimal, "0x" hexadecimal, leading-zero octal
int32_t ReadDecimal(const char** text);            // decimal, limited to the 32-bit range
float ReadFloat(const char** text);

// Appends printf-formatted text to out (lines of a table file before it is written whole).
void AppendFormat(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
