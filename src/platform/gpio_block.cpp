// The GPIO register block of the board (BCM2836/BCM2837): real /dev/mem mapping or a register model.
#include "platform/gpio_block.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/board_root.h"

namespace {

class MappedGpioBlock final : public GpioBlock {
 public:
  explicit MappedGpioBlock(volatile uint32_t* base) : base_(base) {}
  // Registers are 32 bits wide, so a byte offset divided by 4 gives the array index: kGPLEV0,
  // 0x34, becomes element 13.
  uint32_t Read(uint32_t offset) override { return base_[offset / 4]; }
  void Write(uint32_t offset, uint32_t value) override { base_[offset / 4] = value; }

 private:
  volatile uint32_t* base_;
};

}  // namespace

bool BoardIsRaspberryPi23() {
  FILE* f = fopen(BoardPath("/proc/device-tree/compatible").c_str(), "rb");
  if (f == nullptr) return false;
  char buf[256];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  // The property is a list of NUL-separated strings.
  for (size_t i = 0; i < n;) {
    const char* s = buf + i;
    size_t len = strnlen(s, n - i);
    // Board names match as substrings, so "raspberrypi,3-model-b" passes; the chip names must
    // equal the whole string.
    if (strstr(s, "raspberrypi,2") != nullptr || strstr(s, "raspberrypi,3") != nullptr ||
        strcmp(s, "brcm,bcm2836") == 0 || strcmp(s, "brcm,bcm2837") == 0)
      return true;
    // The extra 1 steps over the NUL: a 21-character name moves i on by 22.
    i += len + 1;
  }
  return false;
}

GpioBlock* OpenGpioBlock(GpioOpenResult* result, int* errnoOut) {
  if (GpioBlock* model = InstalledGpio()) {
    *result = GpioOpenResult::Ok;
    return model;
  }
  if (!BoardIsRaspberryPi23()) {
    *result = GpioOpenResult::CantOpenMem;
    return nullptr;
  }
  int fd = open(BoardPath("/dev/mem").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    *result = GpioOpenResult::CantOpenMem;
    return nullptr;
  }
  void* map = mmap(nullptr, kGpioBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kGpioPhysicalBase);
  int saved = errno;
  close(fd);
  if (map == MAP_FAILED) {
    *result = GpioOpenResult::MapFailed;
    if (errnoOut != nullptr) *errnoOut = saved;
    return nullptr;
  }
  *result = GpioOpenResult::Ok;
  return new MappedGpioBlock(static_cast<volatile uint32_t*>(map));
}
