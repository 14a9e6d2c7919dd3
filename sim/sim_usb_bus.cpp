// The simulated board's USB bus: the backend of the board layer's USB calls, with plain devices (descriptors only) and simulated USB transceivers that answer requests and stream.
#include "sim/sim_usb_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/board_clock.h"
#include "sim/usb_transceiver.h"

namespace {

// libusb's own wait inside one round of event handling.
constexpr int kEventWaitMs = 60000;

// Contexts carry nothing: one bus serves one reader at a time.
struct SimContext {
  int debugLevel = 0;
};

}  // namespace

// Non-blocking, so that the read in HandleEventsTimeout returns at once when the counter is zero
// instead of hanging the reader.
SimUsbBus::SimUsbBus() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  done_.reserve(64);
  handling_.reserve(64);
}

SimUsbBus::~SimUsbBus() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void SimUsbBus::AddPlainDevice(uint16_t vendor, uint16_t product) {
  // Addresses follow the order of adding: the first device gets 2, the next 3. Slots are never
  // removed, so a device keeps its address through unplugging and replugging.
  auto address = static_cast<uint8_t>(slots_.size() + 2);
  // Each slot has its own heap block because GetDeviceList and Open hand out raw Slot pointers,
  // which must stay valid when the vector grows.
  slots_.push_back(std::make_unique<Slot>(Slot{vendor, product, address, nullptr}));
}

// The slot only borrows the transceiver: the bus never deletes it, so it must outlive every use of
// the bus.
void SimUsbBus::AddTransceiver(UsbTransceiverSim* transceiver) {
  auto address = static_cast<uint8_t>(slots_.size() + 2);
  slots_.push_back(std::make_unique<Slot>(Slot{PxrVendorId, transceiver->Product(), address, transceiver}));
  transceiver->AttachBus(this);
}

void SimUsbBus::List(std::vector<UsbDeviceInfo>* out) {
  for (const auto& slot : slots_) {
    if (slot->transceiver != nullptr && !slot->transceiver->Plugged()) continue;
    out->push_back(UsbDeviceInfo{slot->vendor, slot->product, 1, slot->address});
  }
}

// The entry is queued before the eventfd is written, so a reader woken by the write finds it in
// done_. The lock is released before the write, so the woken reader does not run into it.
void SimUsbBus::Complete(UsbTransfer* transfer, UsbTransferStatus status, int actualLength) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.push_back(Done{transfer, status, actualLength});
  }
  uint64_t one = 1;
  ssize_t n = write(wakeFd_, &one, sizeof one);
  (void)n;  // the counter only wakes the waiter; it cannot overflow at this rate
}

size_t SimUsbBus::CompletionsWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_.size();
}

UsbTransceiverSim* SimUsbBus::TransceiverOf(UsbDeviceHandle* handle) {
  return reinterpret_cast<Handle*>(handle)->slot->transceiver;
}

int SimUsbBus::Init(UsbContext** context) {
  *context = reinterpret_cast<UsbContext*>(new SimContext);
  return kUsbSuccess;
}

void SimUsbBus::Exit(UsbContext* context) { delete reinterpret_cast<SimContext*>(context); }

void SimUsbBus::SetDebug(UsbContext* context, int level) { reinterpret_cast<SimContext*>(context)->debugLevel = level; }

// The entries are the bus's own slots in disguise, so freeing the list releases just the array.
// With two devices present the array has three entries, the last nullptr, and the result is 2.
ssize_t SimUsbBus::GetDeviceList(UsbContext*, UsbDevice*** list) {
  std::vector<Slot*> present;
  for (const auto& slot : slots_)
    if (slot->transceiver == nullptr || slot->transceiver->Plugged()) present.push_back(slot.get());
  auto** devices = new UsbDevice*[present.size() + 1];
  for (size_t i = 0; i < present.size(); ++i) devices[i] = reinterpret_cast<UsbDevice*>(present[i]);
  devices[present.size()] = nullptr;
  *list = devices;
  return static_cast<ssize_t>(present.size());
}

void SimUsbBus::FreeDeviceList(UsbDevice** list, bool) { delete[] list; }

int SimUsbBus::GetDeviceDescriptor(UsbDevice* device, UsbDeviceDescriptor* descriptor) {
  auto* slot = reinterpret_cast<Slot*>(device);
  descriptor->idVendor = slot->vendor;
  descriptor->idProduct = slot->product;
  return kUsbSuccess;
}

int SimUsbBus::Open(UsbDevice* device, UsbDeviceHandle** handle) {
  auto* slot = reinterpret_cast<Slot*>(device);
  // Refusing plain devices here means every handle leads to a transceiver, which is why the calls
  // that go through TransceiverOf don't check for nullptr.
  if (slot->transceiver == nullptr) return kUsbErrorAccess;
  int rc = slot->transceiver->Open();
  // On failure no Handle has been allocated and *handle is left as it was, so there is nothing to
  // close.
  if (rc != kUsbSuccess) return rc;
  *handle = reinterpret_cast<UsbDeviceHandle*>(new Handle{slot});
  return kUsbSuccess;
}

void SimUsbBus::Close(UsbDeviceHandle* handle) {
  // The transceiver is reached through the handle, so the handle is deleted last.
  TransceiverOf(handle)->Close();
  delete reinterpret_cast<Handle*>(handle);
}

int SimUsbBus::KernelDriverActive(UsbDeviceHandle* handle, int interface) {
  return interface == 0 ? TransceiverOf(handle)->KernelDriverActive() : kUsbErrorNotFound;
}

int SimUsbBus::DetachKernelDriver(UsbDeviceHandle* handle, int interface) {
  return interface == 0 ? TransceiverOf(handle)->DetachKernelDriver() : kUsbErrorNotFound;
}

int SimUsbBus::ClaimInterface(UsbDeviceHandle* handle, int interface) {
  return interface == 0 ? TransceiverOf(handle)->ClaimInterface() : kUsbErrorNotFound;
}

int SimUsbBus::ReleaseInterface(UsbDeviceHandle* handle, int interface) {
  return interface == 0 ? TransceiverOf(handle)->ReleaseInterface() : kUsbErrorNotFound;
}

int SimUsbBus::ControlTransfer(UsbDeviceHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                               uint16_t index, unsigned char* data, uint16_t length, unsigned) {
  return TransceiverOf(handle)->Control(requestType, request, value, index, data, length);
}

UsbTransfer* SimUsbBus::AllocTransfer() { return new UsbTransfer; }

void SimUsbBus::FreeTransfer(UsbTransfer* transfer) { delete transfer; }

int SimUsbBus::SubmitTransfer(UsbTransfer* transfer) {
  // TransceiverOf dereferences the handle, so a transfer without one has to be turned away first.
  if (transfer->handle == nullptr) return kUsbErrorInvalidParam;
  return TransceiverOf(transfer->handle)->Submit(transfer);
}

int SimUsbBus::CancelTransfer(UsbTransfer* transfer) {
  if (transfer->handle == nullptr) return kUsbErrorNotFound;
  return TransceiverOf(transfer->handle)->Cancel(transfer);
}

int SimUsbBus::HandleEvents(UsbContext* context) { return HandleEventsTimeout(context, kEventWaitMs); }

int SimUsbBus::HandleEventsTimeout(UsbContext*, int timeoutMs) {
  // Completions already queued are served without waiting. One that arrives just after this check
  // still ends the wait, since its write makes the eventfd readable.
  if (CompletionsWaiting() == 0) {
    int rc = BoardPollFd(wakeFd_, POLLIN, timeoutMs);
    if (rc < 0) return kUsbErrorInterrupted;
  }
  uint64_t count = 0;
  // Reading resets the counter to zero. If a completion is taken by the swap below before its
  // write lands, the next call wakes early, finds nothing and returns success with no callback
  // run.
  ssize_t n = read(wakeFd_, &count, sizeof count);
  (void)n;  // nothing to read when the completions were there before the wait
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // handling_ is empty here, so the swap leaves done_ empty but with room. Callbacks then run
    // without the lock, so one may resubmit its transfer and even cause a Complete without
    // deadlock; that completion waits for the next call.
    handling_.swap(done_);
  }
  for (const Done& d : handling_) {
    d.transfer->status = d.status;
    d.transfer->actualLength = d.actualLength;
    // The result fields are set before the callback, which reads them from the transfer. The loop
    // does not touch the transfer afterwards, so the callback may free it.
    if (d.transfer->callback != nullptr) d.transfer->callback(d.transfer);
  }
  // clear() keeps the capacity, which the next swap hands back to done_.
  handling_.clear();
  return kUsbSuccess;
}
