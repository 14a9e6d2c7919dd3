// Talking to a USB device of the board's bus: open, claim, control requests and asynchronous bulk transfers with completion callbacks, from libusb on the board or from the simulated board's device models.
#pragma once

#include <cstdint>
#include <sys/types.h>

// Opaque handles, as each backend defines them.
struct UsbContext;
struct UsbDevice;
struct UsbDeviceHandle;

// Results of the calls: 0 or a count on success, else one of these (libusb's numbers, so that
// a log line reads the same whichever backend served the call).
enum UsbError : int {
  kUsbSuccess = 0,
  kUsbErrorIo = -1,
  kUsbErrorInvalidParam = -2,
  kUsbErrorAccess = -3,
  kUsbErrorNoDevice = -4,
  kUsbErrorNotFound = -5,
  kUsbErrorBusy = -6,
  kUsbErrorTimeout = -7,
  kUsbErrorOverflow = -8,
  kUsbErrorPipe = -9,
  kUsbErrorInterrupted = -10,
  kUsbErrorNoMem = -11,
  kUsbErrorNotSupported = -12,
  kUsbErrorOther = -99,
};

// How a transfer ended (libusb's numbers too).
enum class UsbTransferStatus : int {
  Completed = 0,
  Error = 1,
  TimedOut = 2,
  Cancelled = 3,
  Stall = 4,
  NoDevice = 5,
  Overflow = 6,
};

// Request type of a vendor request from the device to the host.
constexpr uint8_t kUsbVendorIn = 0xC0;

struct UsbDeviceDescriptor {
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
};

struct UsbTransfer;
using UsbTransferCallback = void (*)(UsbTransfer* transfer);

// One asynchronous transfer. The caller fills it (UsbFillBulkTransfer) and submits it; when it
// ends, status and actualLength are set and the callback runs inside UsbHandleEvents, on the
// thread that handles the events.
struct UsbTransfer {
  UsbDeviceHandle* handle = nullptr;
  uint8_t endpoint = 0;
  unsigned char* buffer = nullptr;
  int length = 0;
  int actualLength = 0;
  UsbTransferStatus status = UsbTransferStatus::Completed;
  unsigned timeoutMs = 0;  // 0: no time-out
  UsbTransferCallback callback = nullptr;
  void* userData = nullptr;
};

// The calls, as libusb's asynchronous interface has them. Each goes to the backend in use.
int UsbInit(UsbContext** context);
void UsbExit(UsbContext* context);
void UsbSetDebug(UsbContext* context, int level);
// The attached devices, ended by a null entry; the count, or an error.
ssize_t UsbGetDeviceList(UsbContext* context, UsbDevice*** list);
void UsbFreeDeviceList(UsbDevice** list, bool unrefDevices);
int UsbGetDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* descriptor);
int UsbOpen(UsbDevice* device, UsbDeviceHandle** handle);
void UsbClose(UsbDeviceHandle* handle);
// 1 when a kernel driver holds the interface, 0 when none, else an error.
int UsbKernelDriverActive(UsbDeviceHandle* handle, int interface);
int UsbDetachKernelDriver(UsbDeviceHandle* handle, int interface);
int UsbClaimInterface(UsbDeviceHandle* handle, int interface);
int UsbReleaseInterface(UsbDeviceHandle* handle, int interface);
// A control request; the bytes moved, or an error. timeoutMs 0 waits without end.
int UsbControlTransfer(UsbDeviceHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                       uint16_t index, unsigned char* data, uint16_t length, unsigned timeoutMs);
// A transfer for UsbFillBulkTransfer; nullptr when it cannot be allocated.
UsbTransfer* UsbAllocTransfer();
void UsbFreeTransfer(UsbTransfer* transfer);
void UsbFillBulkTransfer(UsbTransfer* transfer, UsbDeviceHandle* handle, uint8_t endpoint,
                         unsigned char* buffer, int length, UsbTransferCallback callback,
                         void* userData, unsigned timeoutMs);
int UsbSubmitTransfer(UsbTransfer* transfer);
// Asks for the transfer's end; its callback still comes, with the status Cancelled (or the
// status it ended with meanwhile). kUsbErrorNotFound when it is not in flight.
int UsbCancelTransfer(UsbTransfer* transfer);
// Waits for transfers to end (up to a minute) and runs the callbacks of those that have.
int UsbHandleEvents(UsbContext* context);
// The same, waiting at most timeoutMs.
int UsbHandleEventsTimeout(UsbContext* context, int timeoutMs);
// The name of a result, e.g. "LIBUSB_ERROR_TIMEOUT".
const char* UsbErrorName(int error);

// A backend behind the calls above. Its handles are its own objects seen through the opaque
// types; a transfer is allocated by the backend that later submits it.
class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  virtual int Init(UsbContext** context) = 0;
  virtual void Exit(UsbContext* context) = 0;
  virtual void SetDebug(UsbContext* context, int level) = 0;
  virtual ssize_t GetDeviceList(UsbContext* context, UsbDevice*** list) = 0;
  virtual void FreeDeviceList(UsbDevice** list, bool unrefDevices) = 0;
  virtual int GetDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* descriptor) = 0;
  virtual int Open(UsbDevice* device, UsbDeviceHandle** handle) = 0;
  virtual void Close(UsbDeviceHandle* handle) = 0;
  virtual int KernelDriverActive(UsbDeviceHandle* handle, int interface) = 0;
  virtual int DetachKernelDriver(UsbDeviceHandle* handle, int interface) = 0;
  virtual int ClaimInterface(UsbDeviceHandle* handle, int interface) = 0;
  virtual int ReleaseInterface(UsbDeviceHandle* handle, int interface) = 0;
  virtual int ControlTransfer(UsbDeviceHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                              uint16_t index, unsigned char* data, uint16_t length, unsigned timeoutMs) = 0;
  virtual UsbTransfer* AllocTransfer() = 0;
  virtual void FreeTransfer(UsbTransfer* transfer) = 0;
  virtual int SubmitTransfer(UsbTransfer* transfer) = 0;
  virtual int CancelTransfer(UsbTransfer* transfer) = 0;
  virtual int HandleEvents(UsbContext* context) = 0;
  virtual int HandleEventsTimeout(UsbContext* context, int timeoutMs) = 0;
};

// The installed board's bus (Board::usb); a test puts its bus in its place before any thread
// uses USB; with nullptr libusb serves the calls again.
void SetUsbBackend(UsbBackend* backend);
// The installed board's backend (nullptr: libusb).
UsbBackend* InstalledUsb();
