// The screen record and its device: the LCD's /dev/fb0, or a memory frame of the same geometry.
#include "platform/framebuffer_device.h"

#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/log.h"

// Builds the screen record from one of two sources, a mapped framebuffer device or zeroed heap
// memory, and releases it again. Both openers pass a mode description through fbSetGeometry, which
// settles the sizes before anything is mapped or allocated, and then add two off-screen frames as
// large as the screen. fbInit tries the device first and falls back to memory; the onDevice flag
// later tells fbRelease how the screen was obtained.
uint32_t PixelSizeForDepth(uint32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 4:
    case 8: return 1;
    case 5:
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

// Fills the record only after the depth and the size have passed, so a refused mode leaves it
// untouched. An 800 x 480 mode at 16 bits gives 2 bytes per pixel, lines of 1600 bytes and 768000
// bytes in all.
bool fbSetGeometry(FrameBuffer* fb, const fb_var_screeninfo& var) {
  uint32_t pixelSize = PixelSizeForDepth(var.bits_per_pixel);
  if (pixelSize == 0) {
    LogError("Unknown pixel format");
    return false;
  }
  LogInfo("Pixel size =%d", static_cast<int>(pixelSize));
  // The record keeps the driver's resolution as 16-bit values.
  uint32_t width = static_cast<uint16_t>(var.xres);
  uint32_t height = static_cast<uint16_t>(var.yres);
  // The product counts bits before the division, so it needs 64 bits even where the byte size fits
  // in 32: 16384 x 8192 at 32 bits is 2^32 bits, which would wrap to 0, yet only 536870912 bytes.
  uint64_t memSize = uint64_t{width} * height * var.bits_per_pixel / 8;
  if (memSize > UINT32_MAX) {
    LogError("screen of %u x %u at %u bits per pixel is too large", width, height, var.bits_per_pixel);
    return false;
  }
  fb->width = width;
  fb->height = height;
  fb->pixelSize = pixelSize;
  fb->memSize = static_cast<uint32_t>(memSize);
  fb->lineSize = width * pixelSize;
  return true;
}

namespace {

// The two off-screen frames, cleared so that nothing random shows before the first picture.
bool AllocateFrames(FrameBuffer* fb) {
  fb->draw = static_cast<uint8_t*>(calloc(fb->memSize, 1));
  fb->background = static_cast<uint8_t*>(calloc(fb->memSize, 1));
  if (fb->draw != nullptr && fb->background != nullptr) return true;
  // One of the two may have succeeded; free accepts the null one. Clearing both pointers leaves
  // the caller only the screen and the record to release.
  free(fb->draw);
  free(fb->background);
  fb->draw = nullptr;
  fb->background = nullptr;
  return false;
}

void LogScreenSize(const FrameBuffer* fb) {
  LogInfo("Screen Size x: %d, y: %d, Pixel Size %d Line size: %d, Mem size: %d\n",
          static_cast<int>(fb->width), static_cast<int>(fb->height), static_cast<int>(fb->pixelSize),
          static_cast<int>(fb->lineSize), static_cast<int>(fb->memSize));
}

}  // namespace

FrameBuffer* fbOpenDevice() {
  RunBoardCommand(BoardCommand::HideConsoleCursor);
  auto* fb = new (std::nothrow) FrameBuffer{};
  if (fb == nullptr) {
    LogError("Unable to allocate framebuffer structure");
    return nullptr;
  }
  int fd = open(BoardPath("/dev/fb0").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // A board root of its own (the simulated board, tests) has no LCD: the memory frame that
    // follows is what it expects. On the board a missing LCD is a fault.
    if (BoardRootIsHost())
      LogError("Unable to read framebuffer device: /dev/fb0");
    else
      LogInfo("Unable to read framebuffer device: /dev/fb0");
    delete fb;
    return nullptr;
  }
  fb_var_screeninfo var{};
  if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
    LogError("Unable to read screen info.\n");
    LogError("Do you have read+write privilages to /dev/fb0?\n");
    close(fd);
    delete fb;
    return nullptr;
  }
  // Pan to the start of the device memory; no other mode change.
  var.xoffset = 0;
  var.yoffset = 0;
  if (ioctl(fd, FBIOPUT_VSCREENINFO, &var) != 0) {
    LogError("Unable to change screen data\n");
    LogError("Do you have write privilages to /dev/fb0?\n");
    LogError("Does your video card support double buffering?\n");
    close(fd);
    delete fb;
    return nullptr;
  }
  if (!fbSetGeometry(fb, var)) {
    close(fd);
    delete fb;
    return nullptr;
  }
  void* mem = mmap(nullptr, fb->memSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mem == MAP_FAILED) {
    LogError("Unable to map shared memory\n");
    LogError("Make sure, that you have compiled shared memory support into your kernel.\n");
    close(fd);
    delete fb;
    return nullptr;
  }
  if (!AllocateFrames(fb)) {
    LogError("Unable to allocate the drawing frames of %u bytes", fb->memSize);
    munmap(mem, fb->memSize);
    close(fd);
    delete fb;
    return nullptr;
  }
  fb->screen = static_cast<uint8_t*>(mem);
  fb->onDevice = true;
  fb->fd = fd;  // the device stays open with the record
  LogScreenSize(fb);
  return fb;
}

FrameBuffer* fbOpenMemoryFrame(const fb_var_screeninfo& var) {
  auto* fb = new FrameBuffer{};
  if (!fbSetGeometry(fb, var)) {
    delete fb;
    return nullptr;
  }
  fb->screen = static_cast<uint8_t*>(calloc(fb->memSize, 1));
  if (fb->screen == nullptr || !AllocateFrames(fb)) {
    LogError("Unable to allocate a memory frame of %u bytes", fb->memSize);
    // The screen may be null here, which free accepts, and AllocateFrames has already released its
    // own frames.
    free(fb->screen);
    delete fb;
    return nullptr;
  }
  LogScreenSize(fb);
  return fb;
}

FrameBuffer* fbOpenMemory() {
  fb_var_screeninfo var{};
  var.xres = kPanelWidth;
  var.yres = kPanelHeight;
  var.bits_per_pixel = 32;
  return fbOpenMemoryFrame(var);
}

FrameBuffer* fbInit() {
  FrameBuffer* fb = InstalledScreen() == ScreenKind::Device ? fbOpenDevice() : nullptr;
  if (fb != nullptr) return fb;
  LogInfo("no framebuffer device: drawing into a memory frame of %ux%u", kPanelWidth, kPanelHeight);
  fb = fbOpenMemory();
  if (fb == nullptr) {
    // Not even 4.6 MB of memory at start: no part of the controller could run.
    LogError("no memory for the panel's frames: stopping");
    abort();
  }
  return fb;
}

void fbRelease(FrameBuffer* fb) {
  if (fb == nullptr) return;
  if (fb->onDevice) {
    // Unmapping needs the length used for mapping, so memSize must not change while the record
    // lives.
    munmap(fb->screen, fb->memSize);
    close(fb->fd);
  } else {
    free(fb->screen);
  }
  free(fb->draw);
  free(fb->background);
  delete fb;
}
