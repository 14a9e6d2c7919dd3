// The board's USB bus as the controller sees it: the list of attached devices, from libusb on the board or from the simulated board's device models.
#pragma once

#include <cstdint>
#include <vector>

struct UsbDeviceInfo {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint8_t bus = 0;
  uint8_t address = 0;
};

// Lists the attached devices with their descriptors' identifiers. False when the bus cannot be
// initialised or listed, or a descriptor cannot be read.
bool ListUsbDevices(std::vector<UsbDeviceInfo>* out);

// The installed board's list (Board::usbList); tests put one in its place (before any thread
// runs, or with the devices' own lock held by the caller); with nullptr the real bus (libusb)
// is used again.
using UsbListFunction = bool (*)(std::vector<UsbDeviceInfo>* out);
void SetUsbListFunction(UsbListFunction list);
// The installed board's list (nullptr: the real bus).
UsbListFunction InstalledUsbList();
