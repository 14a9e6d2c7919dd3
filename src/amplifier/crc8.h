// CRC-8 of the amplifier link frames (Dallas/Maxim 1-Wire: reflected polynomial 0x8C, initial 0).
#pragma once

#include <cstdint>

// The CRC of length characters of text, as an unsigned byte. "123456789" gives 0xA1, "ST;" 0x4D.
uint8_t Sys_Crc8Calculation(const char* text, int length);

// The two hex digits of a CRC as a frame carries them, and a terminating '\0', into out[0..2]:
// lower case as the controller sends them, upper case as the amplifier answers.
void Crc8Hex(uint8_t crc, bool upperCase, char out[3]);
