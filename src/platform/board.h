// The board object: the paths, clock, wall time, board commands, serial lines, GPIO block,
// screen, USB bus, sound and input devices of the system, built once by each program's main
// and installed before any thread runs; the board layer's functions read the installed board.
#pragma once

#include <string>

#include "platform/framebuffer_device.h"
#include "platform/serial_port.h"
#include "platform/usb_bus.h"
#include "platform/wall_time.h"

class GpioBlock;
class UsbBackend;

// Every part names its implementation on the amplifier's board by default; the simulated board
// and the tests put their models in. Parts that follow from the board root alone: every
// absolute path (settings, markers, fonts), the board commands (the board's own texts on the
// real root, stand-ins that act only inside any other root), the serial lines (/dev/tty*) and
// the input devices (/dev/input/by-id/*) found there.
struct Board {
  std::string root;                          // stands for "/"; "" or "/" is the real root
  double clockScale = 1.0;                   // the board clock's pace: real seconds per board second
  WallClock wallClock = WallClock::Real;     // the real-time clock, or the board clock's view of it
  ModemLineListener modemLines = nullptr;    // takes modem-line changes a pseudo-terminal cannot
  GpioBlock* gpio = nullptr;                 // nullptr: /dev/mem on a Raspberry Pi 2/3
  ScreenKind screen = ScreenKind::Device;
  UsbBackend* usb = nullptr;                 // nullptr: libusb
  UsbListFunction usbList = nullptr;         // nullptr: libusb's device list
  std::string soundConfig;                   // an ALSA configuration file; "": the system's own
};

// The amplifier's board, or a PC standing in for it under a board root: the real devices
// throughout. Wall time is the real-time clock while the board clock runs at real time, and
// the board clock's view of it on a clock run faster (tests of the program), so that the time
// stamps agree with the waits.
Board RealBoard(const char* root, double clockScale);

// Installs the board: its root, the command texts that go with the root, its clock's pace and
// every part. Once at start, before any thread runs.
void InstallBoard(const Board& board);

// The installed board's parts are read by the board layer's own functions through getters
// declared beside them (InstalledGpio, InstalledUsb, InstalledUsbList, InstalledModemLines,
// InstalledWallClock, InstalledScreen), so that those modules need not include this one.

// ---- tests: one part of the installed board changed ----
// (SetBoardRoot, UseBoardCommands, SetBoardCommandText, UseGpioModel, SetUsbBackend,
// SetUsbListFunction, SetModemLineListener, SetWallClock and SetScreenKind, declared beside the
// functions they serve, do the same for their parts.)
void SetSoundConfig(const std::string& path);
