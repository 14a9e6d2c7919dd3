// The simulated board's USB bus: which devices are plugged in (the transceiver, its C-Media sound adapter), as the controller's USB listing and the board's "lsusb" see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb_bus.h"

struct SimUsbDevice {
  uint16_t vendor;
  uint16_t product;
  uint8_t bus;
  uint8_t address;
  const char* name;  // lsusb's description
};

// What the simulated board has plugged in at start: the companion transceiver (PxrVendorId,
// PxrNebProductId) and the C-Media sound adapter (0d8c:01af) that carries its audio.
std::vector<SimUsbDevice> DefaultSimUsbDevices();

// The devices as lsusb prints them: "Bus 001 Device 002: ID 1209:0001 <name>" per line.
std::string LsusbText(const std::vector<SimUsbDevice>& devices);

// The simulated board's USB listing (Board::usbList): the devices plugged in.
bool ListSimUsbDevices(std::vector<UsbDeviceInfo>* out);

// Plugs the devices in: the simulated board's USB listing returns them, and the board root's
// sim/lsusb.txt (read by the board's lsusb stand-in) lists them. Replaces what was plugged in
// before. False, with the reason in message, when the file cannot be written.
bool PlugSimUsbDevices(const std::vector<SimUsbDevice>& devices, std::string* message);
