// The simulated board as one board object: vexmor-sim's root, clock and wall time, with the simulated devices in the real ones' places.
#include "sim/sim_board.h"

#include "sim/gpio_model.h"
#include "sim/neb_cat_port.h"
#include "sim/sim_audio.h"
#include "sim/sim_usb_bus.h"
#include "sim/usb_devices.h"

Board SimulatedBoard(const std::string& root, double clockScale, GpioModel* gpio, SimUsbBus* usb) {
  Board board;
  board.root = root;
  board.clockScale = clockScale;
  board.wallClock = WallClock::Board;
  board.modemLines = SimModemLines;
  board.gpio = gpio;
  board.screen = ScreenKind::Memory;
  board.usb = usb;
  board.usbList = ListSimUsbDevices;
  board.soundConfig = root + kSimAlsaConfigPath;
  return board;
}
