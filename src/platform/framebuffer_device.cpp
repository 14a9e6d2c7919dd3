// The screen record and its device: the LCD's /dev/fb0, or a memory frame of the same geometry.
#include "platform/framebuffer_device.h"

#include <cstdlib>
#include <fcntl.h>
#include <linux/fb.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/log.h"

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

namespace {

FrameBuffer* Finish(FrameBuffer* fb, uint32_t width, uint32_t height, uint32_t bits) {
  fb->width = width;
  fb->height = height;
  fb->memSize = width * height * bits / 8;
  fb->lineSize = width * fb->pixelSize;
  fb->draw = static_cast<uint8_t*>(calloc(fb->memSize, 1));
  fb->background = static_cast<uint8_t*>(calloc(fb->memSize, 1));
  return fb;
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
    LogError("Unable to read framebuffer device: /dev/fb0\n");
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
  fb->pixelSize = PixelSizeForDepth(var.bits_per_pixel);
  if (fb->pixelSize == 0) {
    LogError("Unknown pixel format");
    close(fd);
    delete fb;
    return nullptr;
  }
  LogInfo("Pixel size =%d", static_cast<int>(fb->pixelSize));
  uint32_t memSize = var.xres * var.yres * var.bits_per_pixel / 8;
  void* mem = mmap(nullptr, memSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mem == MAP_FAILED) {
    LogError("Unable to map shared memory\n");
    LogError("Make sure, that you have compiled shared memory support into your kernel.\n");
    close(fd);
    delete fb;
    return nullptr;
  }
  fb->screen = static_cast<uint8_t*>(mem);
  fb->onDevice = true;
  fb->fd = fd;
  Finish(fb, var.xres, var.yres, var.bits_per_pixel);
  LogInfo("Screen Size x: %d, y: %d, Pixel Size %d Line size: %d, Mem size: %d\n",
          static_cast<int>(fb->width), static_cast<int>(fb->height),
          static_cast<int>(fb->pixelSize), static_cast<int>(fb->lineSize),
          static_cast<int>(fb->memSize));
  return fb;  // the device stays open until fbRelease
}

FrameBuffer* fbOpenMemory() {
  auto* fb = new FrameBuffer{};
  fb->pixelSize = 4;
  Finish(fb, kPanelWidth, kPanelHeight, 32);
  fb->screen = static_cast<uint8_t*>(calloc(fb->memSize, 1));
  return fb;
}

FrameBuffer* fbInit() {
  FrameBuffer* fb = fbOpenDevice();
  if (fb != nullptr) return fb;
  LogInfo("no framebuffer device: drawing into a memory frame of %ux%u", kPanelWidth, kPanelHeight);
  return fbOpenMemory();
}

void fbRelease(FrameBuffer* fb) {
  if (fb == nullptr) return;
  if (fb->onDevice) {
    munmap(fb->screen, fb->memSize);
    close(fb->fd);
  } else {
    free(fb->screen);
  }
  free(fb->draw);
  free(fb->background);
  delete fb;
}
