// The button thread's GPIO pins: function select, the output levels kept in a high and a low mask, and the pin levels.
#pragma once

#include <cstdint>

class GpioBlock;

// The pins of the front panel and of the power micro-controller link (BCM numbering).
constexpr int kPinTinyData = 4;
constexpr int kPinTinyClock = 6;
constexpr int kPinUpdateArmed = 13;  // low while a firmware update is armed
constexpr int kPinPanelOn = 16;      // high on every scan pass
constexpr int kPinFirstKey = 22;     // keys 1..6 on GPIO 22..27, active low
constexpr uint32_t kKeyPinsMask = 0x0FC00000;

// The block and the two output words: every output pin's bit is in exactly one of them once it
// has been driven.
struct GpioLines {
  GpioBlock* block = nullptr;
  uint32_t highMask = 0;
  uint32_t lowMask = 0;
};

// Function select: clears the pin's three bits, and for an output sets the lowest one.
void SetPinOutput(GpioLines* lines, int pin);
void SetPinInput(GpioLines* lines, int pin);

// Drives an output: moves the pin's bit into the high or the low mask, then writes the whole
// high mask to GPSET0 and the whole low mask to GPCLR0, so that every output level is
// re-asserted.
void DrivePin(GpioLines* lines, int pin, int level);

// GPLEV0 (bit n = GPIO n), and one pin's level from it.
uint32_t ReadPinLevels(GpioLines* lines);
int ReadPin(GpioLines* lines, int pin);

// Enables the pull-ups of the pins in mask: GPPUD = 2, GPPUDCLK0 = mask, GPPUD = 0,
// GPPUDCLK0 = 0, in direct succession.
void EnablePullUps(GpioLines* lines, uint32_t mask);
