// The screen record and its device: the LCD's /dev/fb0, or a memory frame of the same geometry.
#pragma once

#include <cstdint>
#include <linux/fb.h>

// Geometry of the front-panel LCD that every screen of the system is laid out for.
constexpr uint32_t kPanelWidth = 800;
constexpr uint32_t kPanelHeight = 480;

// Where the panel's screen is drawn (the installed board's screen).
enum class ScreenKind {
  Device,  // /dev/fb0 under the board root, or a memory frame when there is no usable device
  Memory,  // always a memory frame (the simulated board's panel)
};
ScreenKind InstalledScreen();
// Tests: the installed board's screen changed.
void SetScreenKind(ScreenKind screen);

struct FrameBuffer {
  uint32_t width;      // visible pixels per row (a 16-bit value)
  uint32_t height;     // visible rows (a 16-bit value)
  uint32_t memSize;    // bytes of one frame = width * height * bits per pixel / 8
  uint32_t lineSize;   // bytes per row = width * pixelSize
  uint32_t pixelSize;  // bytes per pixel
  uint8_t* screen;     // what the panel shows (device memory, or ordinary memory without a device)
  uint8_t* draw;       // working frame; all drawing goes here
  uint8_t* background; // clean image of the current page
  bool onDevice;       // true when screen is the mapped /dev/fb0
  int fd = -1;         // the open /dev/fb0 while onDevice
  uint64_t backgroundId = 0;  // names the background's content; see fbBackgroundId
};

// Maps bits per pixel to bytes per pixel; 0 for a depth the system cannot draw.
uint32_t PixelSizeForDepth(uint32_t bitsPerPixel);

// Fills width, height, pixelSize, lineSize and memSize of the record from the driver's variable
// screen information. A depth outside the table is logged as "Unknown pixel format" and gives
// false; otherwise "Pixel size =%d" is logged and the record's geometry is set.
bool fbSetGeometry(FrameBuffer* fb, const fb_var_screeninfo& var);

// Opens /dev/fb0 (through the board root), pans it to the start of its memory and maps it.
// Returns nullptr, with the reason in the system log, when there is no usable device.
FrameBuffer* fbOpenDevice();

// A frame of the given geometry in ordinary memory (all three frames cleared), finished by
// fbSetGeometry exactly as a device's record is; nullptr for a depth the system refuses.
FrameBuffer* fbOpenMemoryFrame(const fb_var_screeninfo& var);

// A frame of the panel's geometry (800 x 480, 32 bits) in ordinary memory, so that the
// controller keeps running and protecting the amplifier without a screen.
FrameBuffer* fbOpenMemory();

// The device when it can be used, else the memory frame; never nullptr.
FrameBuffer* fbInit();

// Releases a frame made by fbInit or fbOpenMemoryFrame: the device mapping and its descriptor,
// or the memory frame, and both working frames.
void fbRelease(FrameBuffer* fb);
