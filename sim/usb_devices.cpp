// The simulated board's USB bus: which devices are plugged in (the transceiver, its C-Media sound adapter), as the controller's USB listing and the board's "lsusb" see them.
#include "sim/usb_devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "platform/board_root.h"
#include "platform/usb_bus.h"
#include "platform/usb_ids.h"

namespace {

// Guards g_devices, which PlugSimUsbDevices replaces while another thread may be listing it.
std::mutex g_mutex;
std::vector<SimUsbDevice> g_devices;

}  // namespace

bool ListSimUsbDevices(std::vector<UsbDeviceInfo>* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Appends without clearing, so entries already in out stay in front.
  for (const SimUsbDevice& d : g_devices) out->push_back(UsbDeviceInfo{d.vendor, d.product, d.bus, d.address});
  return true;
}

std::vector<SimUsbDevice> DefaultSimUsbDevices() {
  return {
      {0x1d6b, 0x0002, 1, 1, "Linux Foundation 2.0 root hub"},
      {PxrVendorId, PxrNebProductId, 1, 2, "Generic NEB transceiver"},
      {0x0d8c, 0x01af, 1, 3, "C-Media Electronics, Inc. USB Audio Device"},
  };
}

std::string LsusbText(const std::vector<SimUsbDevice>& devices) {
  std::string text;
  char line[160];
  for (const SimUsbDevice& d : devices) {
    // The fixed part takes 33 characters, so a name of up to 125 fits in the buffer with its
    // newline and terminator.
    snprintf(line, sizeof line, "Bus %03u Device %03u: ID %04x:%04x %s\n", d.bus, d.address, d.vendor, d.product, d.name);
    text += line;
  }
  return text;
}

bool PlugSimUsbDevices(const std::vector<SimUsbDevice>& devices, std::string* message) {
  {
    // The lock ends before the file work, so a listing never waits for the disk. The new list
    // stays in force even when the write below fails.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_devices = devices;
  }
  std::string dir = BoardPath("/sim");
  // The result is ignored because the directory may already exist; if it is really missing, fopen
  // fails below.
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/lsusb.txt";
  // Written beside the target and renamed over it, so that a reader finds either the old text or
  // the complete new one.
  std::string temporary = path + ".new";
  FILE* f = fopen(temporary.c_str(), "w");
  std::string text = LsusbText(devices);
  bool ok = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered text may reach the disk only at fclose, so its failure counts as a failed write.
  if (f != nullptr && fclose(f) != 0) ok = false;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    *message = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}
