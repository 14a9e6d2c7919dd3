// The simulated board as one board object: vexmor-sim's root, clock and wall time, with the simulated devices in the real ones' places.
#pragma once

#include <string>

#include "platform/board.h"

class GpioModel;
class SimUsbBus;

// The board of vexmor-sim: the board root given, the clock at the scale given and wall time
// on it; the front panel's GPIO block is the register model, the screen a memory frame, the
// USB bus the simulated one (its devices listed as PlugSimUsbDevices plugs them), modem-line
// changes go to the CAT port model on the line's far end, and the sound devices are the
// simulated sound card of the root's ALSA configuration (WriteSimAudioConfig writes it).
Board SimulatedBoard(const std::string& root, double clockScale, GpioModel* gpio, SimUsbBus* usb);
