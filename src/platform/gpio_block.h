// The GPIO register block of the board (BCM2836/BCM2837): real /dev/mem mapping or a register model.
#pragma once

#include <cstdint>

// Byte offsets of the registers the controller uses.
constexpr uint32_t kGPFSEL0 = 0x00;
constexpr uint32_t kGPFSEL1 = 0x04;
constexpr uint32_t kGPFSEL2 = 0x08;
constexpr uint32_t kGPSET0 = 0x1C;
constexpr uint32_t kGPCLR0 = 0x28;
constexpr uint32_t kGPLEV0 = 0x34;
constexpr uint32_t kGPPUD = 0x94;      // pull control: 2 pull-up, 1 pull-down, 0 off
constexpr uint32_t kGPPUDCLK0 = 0x98;  // applies the pull control to the pins of its 1 bits

constexpr uint32_t kGpioPhysicalBase = 0x3F200000;
constexpr uint32_t kGpioBlockSize = 4096;

// 32-bit register access at a byte offset inside the block.
class GpioBlock {
 public:
  virtual ~GpioBlock() = default;
  virtual uint32_t Read(uint32_t offset) = 0;
  virtual void Write(uint32_t offset, uint32_t value) = 0;
};

enum class GpioOpenResult { Ok, CantOpenMem, MapFailed };

// True when the device tree (through the board root) names a Raspberry Pi 2 or 3.
bool BoardIsRaspberryPi23();

// The block in use: a model installed with UseGpioModel, else the real block mapped from
// /dev/mem, which is tried only on a Raspberry Pi 2/3; anywhere else the result is CantOpenMem,
// as when /dev/mem cannot be opened. result receives the outcome; errnoOut the mmap error.
GpioBlock* OpenGpioBlock(GpioOpenResult* result, int* errnoOut);

// Tests: puts a register model in the installed board's place (Board::gpio) for OpenGpioBlock
// to return; nullptr removes it.
void UseGpioModel(GpioBlock* model);
// The installed board's block (nullptr: the real one).
GpioBlock* InstalledGpio();
