// The simulated board's USB bus: the backend of the board layer's USB calls, with plain devices (descriptors only) and simulated USB transceivers that answer requests and stream.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb_bus.h"
#include "platform/usb_device.h"

class UsbTransceiverSim;

class SimUsbBus : public UsbBackend {
 public:
  SimUsbBus();
  ~SimUsbBus() override;
  SimUsbBus(const SimUsbBus&) = delete;
  SimUsbBus& operator=(const SimUsbBus&) = delete;

  // Devices in the order of the list. A plain device cannot be opened; a transceiver is
  // listed while it is plugged in. Add before any reader runs.
  void AddPlainDevice(uint16_t vendor, uint16_t product);
  void AddTransceiver(UsbTransceiverSim* transceiver);
  // The listing of usb_bus.h as this bus has it.
  void List(std::vector<UsbDeviceInfo>* out);

  // A transfer of a transceiver has ended: its callback runs in the next HandleEvents. Any thread.
  void Complete(UsbTransfer* transfer, UsbTransferStatus status, int actualLength);
  // Transfers completed and not yet handed to their callbacks.
  size_t CompletionsWaiting();

  int Init(UsbContext** context) override;
  void Exit(UsbContext* context) override;
  void SetDebug(UsbContext* context, int level) override;
  ssize_t GetDeviceList(UsbContext* context, UsbDevice*** list) override;
  void FreeDeviceList(UsbDevice** list, bool unrefDevices) override;
  int GetDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* descriptor) override;
  int Open(UsbDevice* device, UsbDeviceHandle** handle) override;
  void Close(UsbDeviceHandle* handle) override;
  int KernelDriverActive(UsbDeviceHandle* handle, int interface) override;
  int DetachKernelDriver(UsbDeviceHandle* handle, int interface) override;
  int ClaimInterface(UsbDeviceHandle* handle, int interface) override;
  int ReleaseInterface(UsbDeviceHandle* handle, int interface) override;
  int ControlTransfer(UsbDeviceHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                      uint16_t index, unsigned char* data, uint16_t length, unsigned timeoutMs) override;
  UsbTransfer* AllocTransfer() override;
  void FreeTransfer(UsbTransfer* transfer) override;
  int SubmitTransfer(UsbTransfer* transfer) override;
  int CancelTransfer(UsbTransfer* transfer) override;
  // Waits up to a minute of board time for a completion, then runs the callbacks of all that
  // have come.
  int HandleEvents(UsbContext* context) override;
  int HandleEventsTimeout(UsbContext* context, int timeoutMs) override;

 private:
  struct Slot {
    uint16_t vendor;
    uint16_t product;
    uint8_t address;
    UsbTransceiverSim* transceiver;  // nullptr: a plain device
  };
  struct Handle {
    Slot* slot;
  };
  struct Done {
    UsbTransfer* transfer;
    UsbTransferStatus status;
    int actualLength;
  };
  static UsbTransceiverSim* TransceiverOf(UsbDeviceHandle* handle);

  std::vector<std::unique_ptr<Slot>> slots_;  // fixed once readers run
  std::mutex mutex_;                          // the completions
  std::vector<Done> done_;                    // kept with their room, so that the steady stream
  std::vector<Done> handling_;                // allocates nothing (the second: HandleEvents only)
  int wakeFd_ = -1;                           // an eventfd: readable while completions wait
};
