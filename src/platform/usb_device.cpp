// Talking to a USB device of the board's bus: the calls, forwarded to the backend in use, and the libusb backend of the board.
#include "platform/usb_device.h"

#include <libusb.h>
#include <new>
#include <sys/time.h>


// LibusbBackend returns libusb's codes unconverted and UsbErrorName hands any code back to libusb,
// so a differing number would silently change its meaning. The build stops here instead.
static_assert(int{kUsbErrorIo} == int{LIBUSB_ERROR_IO} && int{kUsbErrorNoDevice} == int{LIBUSB_ERROR_NO_DEVICE} &&
                  int{kUsbErrorTimeout} == int{LIBUSB_ERROR_TIMEOUT} && int{kUsbErrorPipe} == int{LIBUSB_ERROR_PIPE} &&
                  int{kUsbErrorInterrupted} == int{LIBUSB_ERROR_INTERRUPTED} &&
                  int{kUsbErrorNotFound} == int{LIBUSB_ERROR_NOT_FOUND} && int{kUsbErrorOther} == int{LIBUSB_ERROR_OTHER} &&
                  int{kUsbErrorNotSupported} == int{LIBUSB_ERROR_NOT_SUPPORTED},
              "the results carry libusb's numbers");
// Completed casts libusb's status straight to UsbTransferStatus, which is right only while these
// numbers agree.
static_assert(static_cast<int>(UsbTransferStatus::TimedOut) == LIBUSB_TRANSFER_TIMED_OUT &&
              static_cast<int>(UsbTransferStatus::Stall) == LIBUSB_TRANSFER_STALL &&
              static_cast<int>(UsbTransferStatus::NoDevice) == LIBUSB_TRANSFER_NO_DEVICE &&
              static_cast<int>(UsbTransferStatus::Overflow) == LIBUSB_TRANSFER_OVERFLOW,
              "the transfer states carry libusb's numbers");

namespace {

// A transfer of ours with the libusb transfer that carries it.
struct LibusbTransfer {
  UsbTransfer transfer;  // first, so that a UsbTransfer* is the wrapper's address
  // Made in AllocTransfer and released in FreeTransfer together with the wrapper; in between, it
  // is filled anew for each submission.
  libusb_transfer* native = nullptr;
};

// Nothing is ever defined behind the opaque types here: they are libusb's pointers under another
// name. The overloads are picked by argument type, so passing the wrong kind of handle does not
// compile.
libusb_context* Native(UsbContext* c) { return reinterpret_cast<libusb_context*>(c); }
libusb_device* Native(UsbDevice* d) { return reinterpret_cast<libusb_device*>(d); }
libusb_device_handle* Native(UsbDeviceHandle* h) { return reinterpret_cast<libusb_device_handle*>(h); }

// libusb calls this from within its event handling when a transfer has ended. The results are
// copied first so that the callback can read them, and the callback comes last because it may
// submit the transfer again or free it; nothing here touches the wrapper afterwards.
void LIBUSB_CALL Completed(libusb_transfer* native) {
  auto* wrapper = static_cast<LibusbTransfer*>(native->user_data);
  wrapper->transfer.status = static_cast<UsbTransferStatus>(native->status);
  wrapper->transfer.actualLength = native->actual_length;
  if (wrapper->transfer.callback != nullptr) wrapper->transfer.callback(&wrapper->transfer);
}

// Passes each call on to libusb, with handles only cast. Transfers are the exception: the caller
// sees a UsbTransfer inside a wrapper, SubmitTransfer copies its fields into the libusb transfer,
// and Completed brings status and length back before running the caller's callback. That happens
// only while some thread calls HandleEvents or HandleEventsTimeout. The class holds no state of
// its own.
class LibusbBackend : public UsbBackend {
 public:
  int Init(UsbContext** context) override {
    libusb_context* c = nullptr;
    int rc = libusb_init(&c);
    *context = reinterpret_cast<UsbContext*>(c);
    return rc;
  }
  void Exit(UsbContext* context) override { libusb_exit(Native(context)); }
  void SetDebug(UsbContext* context, int level) override {
    // The result is not passed on: a level that libusb refuses changes nothing for the caller.
    libusb_set_option(Native(context), LIBUSB_OPTION_LOG_LEVEL, level);
  }
  ssize_t GetDeviceList(UsbContext* context, UsbDevice*** list) override {
    libusb_device** devices = nullptr;
    // On success each listed device carries a reference, which FreeDeviceList gives back when
    // unrefDevices is true. A negative n is an error code, not a count.
    ssize_t n = libusb_get_device_list(Native(context), &devices);
    *list = reinterpret_cast<UsbDevice**>(devices);
    return n;
  }
  void FreeDeviceList(UsbDevice** list, bool unrefDevices) override {
    // With false, only the array is freed and the caller still holds a reference to each device.
    // An open handle keeps its own reference, so its device outlives the list either way.
    libusb_free_device_list(reinterpret_cast<libusb_device**>(list), unrefDevices ? 1 : 0);
  }
  int GetDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* descriptor) override {
    // Zeroed, so that the two identifiers copied below have a defined value whatever rc says.
    libusb_device_descriptor d{};
    int rc = libusb_get_device_descriptor(Native(device), &d);
    descriptor->idVendor = d.idVendor;
    descriptor->idProduct = d.idProduct;
    return rc;
  }
  int Open(UsbDevice* device, UsbDeviceHandle** handle) override {
    // Starts as null, so that a failed open hands the caller a null handle rather than an
    // undefined one.
    libusb_device_handle* h = nullptr;
    int rc = libusb_open(Native(device), &h);
    *handle = reinterpret_cast<UsbDeviceHandle*>(h);
    return rc;
  }
  void Close(UsbDeviceHandle* handle) override { libusb_close(Native(handle)); }
  int KernelDriverActive(UsbDeviceHandle* handle, int interface) override {
    return libusb_kernel_driver_active(Native(handle), interface);
  }
  int DetachKernelDriver(UsbDeviceHandle* handle, int interface) override {
    return libusb_detach_kernel_driver(Native(handle), interface);
  }
  int ClaimInterface(UsbDeviceHandle* handle, int interface) override {
    return libusb_claim_interface(Native(handle), interface);
  }
  int ReleaseInterface(UsbDeviceHandle* handle, int interface) override {
    return libusb_release_interface(Native(handle), interface);
  }
  int ControlTransfer(UsbDeviceHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                      uint16_t index, unsigned char* data, uint16_t length, unsigned timeoutMs) override {
    // Blocks the calling thread until the request ends. libusb does not allow its synchronous
    // calls inside a transfer callback, so this must not be called from one.
    return libusb_control_transfer(Native(handle), requestType, request, value, index, data, length, timeoutMs);
  }
  UsbTransfer* AllocTransfer() override {
    // The nothrow form turns lack of memory into the nullptr that callers are told to expect, not
    // an exception.
    auto* wrapper = new (std::nothrow) LibusbTransfer;
    if (wrapper == nullptr) return nullptr;
    // 0 is the number of isochronous packets; bulk transfers need none.
    wrapper->native = libusb_alloc_transfer(0);
    if (wrapper->native == nullptr) {
      delete wrapper;
      return nullptr;
    }
    // Hands out the address of the first member; FreeTransfer, SubmitTransfer and CancelTransfer
    // cast it back to the wrapper, so they may only be given transfers allocated here.
    return &wrapper->transfer;
  }
  // The transfer must not be in flight: libusb would still use the native part, and Completed
  // would write into the deleted wrapper. Null is not handled here but in UsbFreeTransfer.
  void FreeTransfer(UsbTransfer* transfer) override {
    auto* wrapper = reinterpret_cast<LibusbTransfer*>(transfer);
    libusb_free_transfer(wrapper->native);
    delete wrapper;
  }
  int SubmitTransfer(UsbTransfer* transfer) override {
    auto* wrapper = reinterpret_cast<LibusbTransfer*>(transfer);
    // The libusb transfer is filled at each submission, so changes made to the UsbTransfer since
    // the last one take effect. Its user_data is the wrapper, which Completed needs; the caller's
    // userData stays in the UsbTransfer for the callback to find.
    libusb_fill_bulk_transfer(wrapper->native, Native(transfer->handle), transfer->endpoint, transfer->buffer,
                              transfer->length, Completed, wrapper, transfer->timeoutMs);
    return libusb_submit_transfer(wrapper->native);
  }
  int CancelTransfer(UsbTransfer* transfer) override {
    // Only asks for the end and returns at once, so the transfer and its buffer must stay in place
    // until the callback has run.
    return libusb_cancel_transfer(reinterpret_cast<LibusbTransfer*>(transfer)->native);
  }
  int HandleEvents(UsbContext* context) override { return libusb_handle_events(Native(context)); }
  int HandleEventsTimeout(UsbContext* context, int timeoutMs) override {
    // Splits the milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // The null stands for the optional "completed" flag: no condition is checked before waiting,
    // so the call waits for events or the time-out.
    return libusb_handle_events_timeout_completed(Native(context), &tv, nullptr);
  }
};

LibusbBackend g_libusb;

// Looked up on every call and not remembered, so a newly set backend serves the very next call.
// Handles, lists and transfers from the former backend would then reach the wrong one, which is
// why a swap has to come before any are in use.
UsbBackend* Backend() {
  UsbBackend* b = InstalledUsb();
  return b != nullptr ? b : &g_libusb;
}

}  // namespace


int UsbInit(UsbContext** context) { return Backend()->Init(context); }
void UsbExit(UsbContext* context) { Backend()->Exit(context); }
void UsbSetDebug(UsbContext* context, int level) { Backend()->SetDebug(context, level); }
ssize_t UsbGetDeviceList(UsbContext* context, UsbDevice*** list) { return Backend()->GetDeviceList(context, list); }
void UsbFreeDeviceList(UsbDevice** list, bool unrefDevices) { Backend()->FreeDeviceList(list, unrefDevices); }
int UsbGetDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* descriptor) {
  return Backend()->GetDeviceDescriptor(device, descriptor);
}
int UsbOpen(UsbDevice* device, UsbDeviceHandle** handle) { return Backend()->Open(device, handle); }
void UsbClose(UsbDeviceHandle* handle) { Backend()->Close(handle); }
int UsbKernelDriverActive(UsbDeviceHandle* handle, int interface) {
  return Backend()->KernelDriverActive(handle, interface);
}
int UsbDetachKernelDriver(UsbDeviceHandle* handle, int interface) {
  return Backend()->DetachKernelDriver(handle, interface);
}
int UsbClaimInterface(UsbDeviceHandle* handle, int interface) { return Backend()->ClaimInterface(handle, interface); }
int UsbReleaseInterface(UsbDeviceHandle* handle, int interface) {
  return Backend()->ReleaseInterface(handle, interface);
}
int UsbControlTransfer(UsbDeviceHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                       uint16_t index, unsigned char* data, uint16_t length, unsigned timeoutMs) {
  return Backend()->ControlTransfer(handle, requestType, request, value, index, data, length, timeoutMs);
}
UsbTransfer* UsbAllocTransfer() { return Backend()->AllocTransfer(); }
void UsbFreeTransfer(UsbTransfer* transfer) {
  // Null is filtered out here, so that no backend has to deal with it.
  if (transfer != nullptr) Backend()->FreeTransfer(transfer);
}
// Only stores the values, without involving a backend; nothing starts until UsbSubmitTransfer. The
// buffer is kept as a pointer, not copied, so it must outlive the transfer.
void UsbFillBulkTransfer(UsbTransfer* transfer, UsbDeviceHandle* handle, uint8_t endpoint, unsigned char* buffer,
                         int length, UsbTransferCallback callback, void* userData, unsigned timeoutMs) {
  transfer->handle = handle;
  transfer->endpoint = endpoint;
  transfer->buffer = buffer;
  transfer->length = length;
  // Reset so that a reused transfer does not show the previous run's count; status keeps its old
  // value until the transfer ends.
  transfer->actualLength = 0;
  transfer->callback = callback;
  transfer->userData = userData;
  transfer->timeoutMs = timeoutMs;
}
int UsbSubmitTransfer(UsbTransfer* transfer) { return Backend()->SubmitTransfer(transfer); }
int UsbCancelTransfer(UsbTransfer* transfer) { return Backend()->CancelTransfer(transfer); }
int UsbHandleEvents(UsbContext* context) { return Backend()->HandleEvents(context); }
int UsbHandleEventsTimeout(UsbContext* context, int timeoutMs) {
  return Backend()->HandleEventsTimeout(context, timeoutMs);
}
// Asks libusb directly, whichever backend is in use, which works because all of them share its
// numbers: -4 gives "LIBUSB_ERROR_NO_DEVICE". The text is a constant of the library and must not
// be freed.
const char* UsbErrorName(int error) { return libusb_error_name(error); }
