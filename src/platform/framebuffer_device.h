// The screen record and its device: the LCD's /dev/fb0, or a memory frame of the same geometry.
#pragma once

#include <cstdint>

// Geometry of the front-panel LCD that every screen of the system is laid out for.
constexpr uint32_t kPanelWidth = 800;
constexpr uint32_t kPanelHeight = 480;

struct FrameBuffer {
  uint32_t width;      // visible pixels per row
  uint32_t height;     // visible rows
  uint32_t memSize;    // bytes of one frame
  uint32_t lineSize;   // bytes per row = width * pixelSize
  uint32_t pixelSize;  // bytes per pixel
  uint8_t* screen;     // what the panel shows (device memory, or ordinary memory without a device)
  uint8_t* draw;       // working frame; all drawing goes here
  uint8_t* background; // clean image of the current page
  bool onDevice;       // true when screen is the mapped /dev/fb0
  int fd = -1;         // the open /dev/fb0 while onDevice
};

// Maps bits per pixel to bytes per pixel; 0 for a depth the system cannot draw.
uint32_t PixelSizeForDepth(uint32_t bitsPerPixel);

// Opens /dev/fb0 (through the board root), pans it to the start of its memory and maps it.
// Returns nullptr, with the reason in the system log, when there is no usable device.
FrameBuffer* fbOpenDevice();

// A frame of the panel's geometry (800 x 480, 32 bits) in ordinary memory, so that the
// controller keeps running and protecting the amplifier without a screen.
FrameBuffer* fbOpenMemory();

// The device when it can be used, else the memory frame; never nullptr.
FrameBuffer* fbInit();

// Releases a frame made by fbInit: the device mapping or the memory frame, and both working
// frames. The device itself stays open, as it does for the life of the process.
void fbRelease(FrameBuffer* fb);
