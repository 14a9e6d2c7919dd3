// CRC-8 of the amplifier link frames (Dallas/Maxim 1-Wire: reflected polynomial 0x8C, initial 0).
#include "amplifier/crc8.h"

uint8_t Sys_Crc8Calculation(const char* text, int length) {
  uint8_t crc = 0;
  for (int i = 0; i < length; ++i) {
    uint8_t byte = static_cast<uint8_t>(text[i]);
    for (int bit = 0; bit < 8; ++bit) {
      bool mix = ((crc ^ byte) & 1) != 0;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      byte >>= 1;
    }
  }
  return crc;
}

void Crc8Hex(uint8_t crc, bool upperCase, char out[3]) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  out[0] = digits[crc >> 4];
  out[1] = digits[crc & 0x0F];
  out[2] = '\0';
}
