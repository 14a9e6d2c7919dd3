// The board object: built by each program's main, installed once, read by the board layer's functions.
#include "platform/board.h"

#include <atomic>
#include <cstdlib>

#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/gpio_block.h"
#include "platform/usb_device.h"

namespace {

// The installed board. The root is set before any thread runs; the parts that tests change
// while threads may be reading are atomic.
struct Installed {
  std::atomic<GpioBlock*> gpio{nullptr};
  std::atomic<UsbBackend*> usb{nullptr};
  std::atomic<UsbListFunction> usbList{nullptr};
  std::atomic<ModemLineListener> modemLines{nullptr};
  // Before a board is installed (the tests) wall time is the board clock's view.
  std::atomic<WallClock> wallClock{WallClock::Board};
  std::atomic<ScreenKind> screen{ScreenKind::Device};
};

Installed& TheBoard() {
  static Installed board;
  return board;
}

}  // namespace

Board RealBoard(const char* root, double clockScale) {
  Board board;
  board.root = root != nullptr ? root : "";
  board.clockScale = clockScale;
  board.wallClock = clockScale == 1.0 ? WallClock::Real : WallClock::Board;
  return board;
}

void InstallBoard(const Board& board) {
  SetBoardRoot(board.root.c_str());
  UseBoardCommands();
  SetBoardClockScale(board.clockScale);
  Installed& b = TheBoard();
  b.gpio.store(board.gpio);
  b.usb.store(board.usb);
  b.usbList.store(board.usbList);
  b.modemLines.store(board.modemLines);
  b.wallClock.store(board.wallClock);
  b.screen.store(board.screen);
  if (!board.soundConfig.empty()) SetSoundConfig(board.soundConfig);
}

GpioBlock* InstalledGpio() { return TheBoard().gpio.load(); }
UsbBackend* InstalledUsb() { return TheBoard().usb.load(); }
UsbListFunction InstalledUsbList() { return TheBoard().usbList.load(); }
ModemLineListener InstalledModemLines() { return TheBoard().modemLines.load(); }
WallClock InstalledWallClock() { return TheBoard().wallClock.load(); }
ScreenKind InstalledScreen() { return TheBoard().screen.load(); }

void UseGpioModel(GpioBlock* model) { TheBoard().gpio.store(model); }
void SetUsbBackend(UsbBackend* backend) { TheBoard().usb.store(backend); }
void SetUsbListFunction(UsbListFunction list) { TheBoard().usbList.store(list); }
void SetModemLineListener(ModemLineListener listener) { TheBoard().modemLines.store(listener); }
void SetWallClock(WallClock clock) { TheBoard().wallClock.store(clock); }
void SetScreenKind(ScreenKind screen) { TheBoard().screen.store(screen); }

// libasound reads the configuration named here when it first opens a device.
void SetSoundConfig(const std::string& path) { setenv("ALSA_CONFIG_PATH", path.c_str(), 1); }
