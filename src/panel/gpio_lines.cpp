// The button thread's GPIO pins: function select, the output levels kept in a high and a low mask, and the pin levels.
#include "panel/gpio_lines.h"

#include "platform/gpio_block.h"

namespace {

// The function-select register of a pin and the shift of its three bits.
uint32_t SelectRegister(int pin) { return kGPFSEL0 + static_cast<uint32_t>(pin / 10) * 4; }
int SelectShift(int pin) { return (pin % 10) * 3; }

}  // namespace

void SetPinInput(GpioLines* lines, int pin) {
  uint32_t reg = SelectRegister(pin);
  uint32_t value = lines->block->Read(reg);
  lines->block->Write(reg, value & ~(7u << SelectShift(pin)));
}

void SetPinOutput(GpioLines* lines, int pin) {
  SetPinInput(lines, pin);
  uint32_t reg = SelectRegister(pin);
  uint32_t value = lines->block->Read(reg);
  lines->block->Write(reg, value | (1u << SelectShift(pin)));
}

void DrivePin(GpioLines* lines, int pin, int level) {
  uint32_t bit = 1u << pin;
  if (level != 0) {
    lines->highMask |= bit;
    lines->lowMask &= ~bit;
  } else {
    lines->lowMask |= bit;
    lines->highMask &= ~bit;
  }
  lines->block->Write(kGPSET0, lines->highMask);
  lines->block->Write(kGPCLR0, lines->lowMask);
}

uint32_t ReadPinLevels(GpioLines* lines) { return lines->block->Read(kGPLEV0); }

int ReadPin(GpioLines* lines, int pin) { return static_cast<int>((ReadPinLevels(lines) >> pin) & 1); }

void EnablePullUps(GpioLines* lines, uint32_t mask) {
  lines->block->Write(kGPPUD, 2);
  lines->block->Write(kGPPUDCLK0, mask);
  lines->block->Write(kGPPUD, 0);
  lines->block->Write(kGPPUDCLK0, 0);
}
