// The board's USB bus as the controller sees it: the list of attached devices, from libusb on the board or from the simulated board's device models.
#include "platform/usb_bus.h"

#include <libusb.h>


namespace {

bool ListWithLibusb(std::vector<UsbDeviceInfo>* out) {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return false;
  libusb_device** devices = nullptr;
  ssize_t count = libusb_get_device_list(context, &devices);
  bool ok = count >= 0;
  for (ssize_t i = 0; ok && i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(devices[i], &descriptor) != 0) {
      ok = false;
      break;
    }
    UsbDeviceInfo info;
    info.vendor = descriptor.idVendor;
    info.product = descriptor.idProduct;
    info.bus = libusb_get_bus_number(devices[i]);
    info.address = libusb_get_device_address(devices[i]);
    out->push_back(info);
  }
  if (count >= 0) libusb_free_device_list(devices, 1);
  libusb_exit(context);
  return ok;
}

}  // namespace

bool ListUsbDevices(std::vector<UsbDeviceInfo>* out) {
  out->clear();
  UsbListFunction list = InstalledUsbList();
  return list != nullptr ? list(out) : ListWithLibusb(out);
}
