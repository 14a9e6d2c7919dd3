// The reader of the companion transceiver's USB sample stream: device search and set-up, four bulk transfers in flight, their completion, and the hand-over of every Divide-th block to the spectrum analysis.
#include "transceiver/neb_read.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/usb_device.h"
#include "platform/usb_ids.h"
#include "transceiver/ext_io.h"
#include "transceiver/fft_calc.h"
#include "record/transceiver_params.h"

namespace {

constexpr int kTransfers = 4;
constexpr int kTransferBytes = 32768;      // 4096 I/Q pairs of 32-bit samples
constexpr int kTransferValues = 8192;
constexpr uint8_t kStreamEndpoint = 0x86;  // bulk IN
constexpr unsigned kTransferTimeoutMs = 2000;
constexpr uint16_t kRequestIndex = 0x0151;
// While the stream is taken down, the completions of the cancelled transfers are collected for
// up to this long: more than a transfer's own time-out, so that the device has ended each one.
constexpr int kDrainMs = 2500;
constexpr int kDrainRoundMs = 100;

// One of the four transfers in flight with its buffers.
struct TransferContext {
  int index = 0;
  UsbTransfer* transfer = nullptr;
  float values[kTransferValues] = {};
  std::atomic<int32_t>* divide = nullptr;  // works->Divide
  Works* works = nullptr;
  int count = kTransferValues;
  bool stop = false;      // set only while the stream is taken down: no data used, no resubmission
  bool inFlight = false;  // submitted and not yet completed
  unsigned char buffer[kTransferBytes] = {};
};

// The reader's state; the completions run inside its event handling, on its thread.
UsbContext* g_context = nullptr;
UsbDeviceHandle* dev_handle = nullptr;
int32_t status_usb_open = 0;
bool g_claimed = false;
bool g_inEvents = false;  // UsbHandleEvents is running (completions may call ExitNebread)
std::atomic<bool> g_ending{false};  // ExitNebread was called: the event loop ends on its next turn
std::atomic<int32_t> err_counter{0};
float globalOffset = 0.0f;
float lpOffset = 0.0f;
float attOffset = 0.0f;
std::atomic<float> recalc{0.0f};
int32_t divide = 1;
std::atomic<uint32_t> g_blocks{0};
std::atomic<uint32_t> g_converted{0};
TransferContext g_contexts[kTransfers];

// The three known products of the family and what becomes of them.
struct KnownProduct {
  uint16_t product;
  const char* name;
  bool supported;
};
const KnownProduct kKnownProducts[] = {
    {PxrNebProductId, "NEB transceiver", true},
    {PxrModelAProductId, "PXR model A receiver: not supported", false},
    {PxrModelBProductId, "PXR model B receiver: not supported", false},
};

int HandleEvents(int timeoutMs = -1) {
  g_inEvents = true;
  int rc = timeoutMs < 0 ? UsbHandleEvents(g_context) : UsbHandleEventsTimeout(g_context, timeoutMs);
  g_inEvents = false;
  return rc;
}

bool AnyInFlight() {
  for (const TransferContext& c : g_contexts)
    if (c.inFlight) return true;
  return false;
}

// Takes the stream down: the transfers still in flight are cancelled and their completions
// collected before the transfers are freed (a transfer that has ended but whose completion has
// not been handled yet is collected the same way), then the interface, the device and the
// context go.
void ReleaseUsb() {
  for (TransferContext& c : g_contexts) {
    c.stop = true;
    if (c.inFlight) UsbCancelTransfer(c.transfer);
  }
  for (int waited = 0; waited < kDrainMs && AnyInFlight(); waited += kDrainRoundMs) HandleEvents(kDrainRoundMs);
  for (TransferContext& c : g_contexts) {
    // A transfer that never came back is left allocated rather than freed under the backend.
    if (!c.inFlight) UsbFreeTransfer(c.transfer);
    c.transfer = nullptr;
    c.inFlight = false;
  }
  if (dev_handle != nullptr) {
    if (g_claimed) UsbReleaseInterface(dev_handle, 0);
    UsbClose(dev_handle);
  }
  g_claimed = false;
  dev_handle = nullptr;
  status_usb_open = 0;
  if (g_context != nullptr) UsbExit(g_context);
  g_context = nullptr;
}

// A vendor request from the device; the bytes read or an error.
int VendorIn(uint8_t request, uint16_t value, uint16_t index, unsigned char* data, uint16_t length) {
  return UsbControlTransfer(dev_handle, kUsbVendorIn, request, value, index, data, length, 0);
}

bool ReadCalibration(uint16_t value, const char* name, float* out) {
  unsigned char bytes[4] = {};
  int rc = VendorIn(0xA2, value, kRequestIndex, bytes, 4);
  if (rc != 4) {
    LogError("%s failed (%d)\n", name, rc);
    return false;
  }
  uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  std::memcpy(out, &bits, sizeof bits);
  LogInfo("%s: %f\n", name, static_cast<double>(*out));
  return true;
}

// Versions and serial number, and the product rule; false when the reader must end.
bool IdentifyDevice(uint16_t product) {
  unsigned char version[2] = {};
  int rc = VendorIn(0xFF, 0, 0, version, 2);
  if (rc > 0) {
    LogInfo("USB Driver Version: %d.%d\n", version[0], version[1]);
  } else {
    LogInfo("USB Driver Version read failed\n");
  }
  rc = VendorIn(0xA2, 0x404C, kRequestIndex, version, 2);
  if (rc == 2) {
    LogInfo("HW Version: %d.%d\n", version[0], version[1]);
  } else {
    LogInfo("HW Version read failed\n");
  }
  char serial[33] = {};
  rc = VendorIn(0xA2, 0x4000, kRequestIndex, reinterpret_cast<unsigned char*>(serial), 32);
  if (rc != 32) {
    LogError("Serial read failed (%d)\n", rc);
    return false;
  }
  for (const KnownProduct& known : kKnownProducts) {
    if (known.product != product) continue;
    if (!known.supported) {
      LogError("%s\n", known.name);
      return false;
    }
    LogInfo("%s\n", known.name);
  }
  LogInfo("Serial: %-s\n", serial);
  LogInfo("Device caught\n");
  return true;
}

// The device search: the first device of the transceiver family's vendor, opened and claimed.
// False when the reader must end (the failure is logged).
bool FindDevice() {
  UsbDevice** list = nullptr;
  ssize_t count = UsbGetDeviceList(g_context, &list);
  if (count < 0) {
    LogError("Get Device Error\n");
    return false;
  }
  int skipped = 0;
  bool ok = false;
  bool found = false;
  bool listRead = true;
  for (ssize_t i = 0; i < count; ++i) {
    UsbDeviceDescriptor descriptor;
    int rc = UsbGetDeviceDescriptor(list[i], &descriptor);
    if (rc < 0) {
      LogError("Get Device Descriptor %d %d\n", static_cast<int>(i), rc);
      listRead = false;
      break;
    }
    LogInfo("%d vid %04x pid %04x %d\n", static_cast<int>(i), descriptor.idVendor, descriptor.idProduct, skipped);
    if (descriptor.idVendor != PxrVendorId) {
      ++skipped;
      continue;
    }
    found = true;
    if (UsbOpen(list[i], &dev_handle) < 0) {
      dev_handle = nullptr;
      LogError("Cannot open PXR Device\n");
      break;
    }
    LogInfo("PXR Device Opened\n");
    status_usb_open = 1;
    if (UsbKernelDriverActive(dev_handle, 0) == 1) {
      LogInfo("Kernel Driver Active\n");
      if (UsbDetachKernelDriver(dev_handle, 0) == 0) LogInfo("Kernel Driver Detached\n");
    }
    if (UsbClaimInterface(dev_handle, 0) < 0) {
      LogError("Cannot claim Interface\n");
      break;
    }
    g_claimed = true;
    LogInfo("Interface claimed\n");
    ok = IdentifyDevice(descriptor.idProduct);
    break;
  }
  UsbFreeDeviceList(list, true);
  if (ok) LogInfo("libusb devices list freed\n");
  if (listRead && !found) LogError("Cannot find PXR Device\n");
  return ok;
}

// The sample FIFO's preparation; its results are only logged.
void PrepareFifo() {
  unsigned char byte = 0;
  int rc = VendorIn(0xE1, 0, 0xE900, &byte, 1);
  if (rc == 1) {
    LogInfo("Stop FIFO\n");
  } else {
    LogInfo("Stop FIFO failed (%d)\n", rc);
  }
  rc = VendorIn(0xE1, 0, 0xE800, &byte, 1);
  if (rc == 1) {
    LogInfo("Init FIFO\n");
  } else {
    LogInfo("Init FIFO failed (%d)\n", rc);
  }
  byte = 0;
  rc = VendorIn(0xE1, 1, 0xE900, &byte, 1);
  if (rc != 1 || byte != 0xE9) LogInfo("Enable SYN failed (%d %02X)\n", rc, byte);
  LogInfo("SYN Enabled\n");
}

// Four transfers, filled and submitted; false when the reader must end.
bool StartStream(Works* w) {
  for (int i = 0; i < kTransfers; ++i) {
    TransferContext& c = g_contexts[i];
    c.index = i;
    c.divide = &w->Divide;
    c.works = w;
    c.count = kTransferValues;
    c.stop = false;
    c.inFlight = false;
    c.transfer = UsbAllocTransfer();
    if (c.transfer == nullptr) {
      LogError("libusb_alloc_transfer failed\n");
      return false;
    }
    LogInfo("libusb_alloc_transfer succedeed\n");
  }
  for (int i = 0; i < kTransfers; ++i) {
    TransferContext& c = g_contexts[i];
    UsbFillBulkTransfer(c.transfer, dev_handle, kStreamEndpoint, c.buffer, kTransferBytes, cb_in, &c,
                        kTransferTimeoutMs);
    int rc = UsbSubmitTransfer(c.transfer);
    if (rc < 0) {
      if (i == kTransfers - 1) {
        LogError("libusb_submit_transfer failed (%d), %s:%d\n", rc, kNebReadModule, 678);
      } else {
        LogError("libusb_submit_transfer failed (%d)\n", rc);
      }
      return false;
    }
    c.inFlight = true;
    LogInfo("libusb_submit_transfer succedeed\n");
  }
  LogInfo("SYN transfer starting\n");
  return true;
}

// The scale of the samples from the calibration and the transceiver's LP flag.
float RecalcFor(Works* w) {
  TransceiverParams params{};
  float lp = 0.0f;
  if (getParameters(&params, w) && params.lp > 0) lp = lpOffset;
  return std::pow(10.0f, (21.4f - globalOffset + lp) / 20.0f);
}

void UseBlock(TransferContext* c, const UsbTransfer* t) {
  Works* w = c->works;
  if (w->setup->FftActive.load() == '0') return;
  float scale = RecalcFor(w);
  recalc.store(scale, std::memory_order_relaxed);
  int samples = t->actualLength / 4;
  if (samples > kTransferValues) samples = kTransferValues;
  for (int i = 0; i < samples; ++i) {
    const unsigned char* b = t->buffer + 4 * i;
    auto sample = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                       static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    c->values[i] = static_cast<float>(sample) * scale / 2147483648.0f;
  }
  // A short transfer leaves no samples of an earlier one behind.
  for (int i = samples; i < kTransferValues; ++i) c->values[i] = 0.0f;
  g_converted.fetch_add(1, std::memory_order_relaxed);
  if (--divide > 0) return;
  int32_t every = c->divide->load();
  divide = every < 1 ? 1 : every;
  if (w->wsockOnline.load() == 1 && !fftCalc(c->values, c->count, w)) ExitNebread(w);
}

}  // namespace

void cb_in(UsbTransfer* t) {
  auto* c = static_cast<TransferContext*>(t->userData);
  c->inFlight = false;
  if (c->stop) return;
  switch (t->status) {
    case UsbTransferStatus::Completed:
      err_counter = 0;
      UseBlock(c, t);
      g_blocks.fetch_add(1, std::memory_order_release);
      break;
    case UsbTransferStatus::Error:
      LogError("CB result: Error %d\n", c->index);
      ++err_counter;
      break;
    case UsbTransferStatus::TimedOut:
      LogError("CB result: Timedout %d\n", c->index);
      ++err_counter;
      break;
    case UsbTransferStatus::Cancelled:
      LogError("CB result: Cancelled %d\n", c->index);
      ++err_counter;
      break;
    case UsbTransferStatus::Stall:
      LogError("CB result: Stalled %d\n", c->index);
      ++err_counter;
      break;
    case UsbTransferStatus::NoDevice:
      LogError("CB result: Nodevice %d\n", c->index);
      ++err_counter;
      break;
    case UsbTransferStatus::Overflow:
      LogError("CB result: Overflowed %d\n", c->index);
      ++err_counter;
      break;
  }
  if (err_counter > kNebReadMaxErrors) {
    LogError("libusb_err_counter (%d), %s:%d\n", err_counter.load(), kNebReadModule, 318);
    return;
  }
  int rc = UsbSubmitTransfer(t);
  if (rc < 0) {
    LogError("libusb_submit_transfer failed (%d)  %s:%d\n", rc, kNebReadModule, 329);
    ExitNebread(c->works);
    return;
  }
  c->inFlight = true;
}

void ExitNebread(Works* w) {
  g_ending = true;
  // From inside a completion the reader finishes the exit once its event handling has returned.
  if (g_inEvents) return;
  if (status_usb_open != 0 || g_context != nullptr) ReleaseUsb();
  // The stored EnableFFT stays as the user set it: a device's failure is no change of setting.
  // The reader says it is off before error 5 shows, so that whoever clears the error finds it
  // ended and can start a new one.
  w->nebReadRunning = 0;
  AddErrore(w, kErrRemoteUsb);
}

void* NEBRead(void* arg) {
  auto* w = static_cast<Works*>(arg);
  w->nebReadRunning = 1;
  g_ending = false;
  LogInfo("Operations init zuna-comms version 1.0\n");
  LogProgress("Operations init zuna-comms version 1.0\n");
  err_counter = 0;
  status_usb_open = 0;
  divide = 1;
  g_blocks = 0;
  g_converted = 0;
  int rc = UsbInit(&g_context);
  if (rc < 0) {
    g_context = nullptr;
    LogError("Init Error %d\n", rc);
    ExitNebread(w);
    return nullptr;
  }
  UsbSetDebug(g_context, 3);
  if (!FindDevice() || !ReadCalibration(0x4028, "Global Offset", &globalOffset) ||
      !ReadCalibration(0x402C, "LP Offset", &lpOffset) || !ReadCalibration(0x4030, "ATT Offset", &attOffset)) {
    ExitNebread(w);
    return nullptr;
  }
  PrepareFifo();
  if (!StartStream(w)) {
    ExitNebread(w);
    return nullptr;
  }
  rc = 0;
  // Like every thread, the reader also ends when the whole system shuts down.
  while (w->running.load() != 0 && w->setup->EnableFFT.load() == '1' && !g_ending.load() &&
         err_counter.load() <= kNebReadMaxErrors) {
    rc = HandleEvents();
    if (rc != 0 && rc != kUsbErrorInterrupted) {
      std::printf("%d\n", rc);
      std::fflush(stdout);
    }
    BoardSleepMs(1);
  }
  LogInfo("libusb_handle events completed (%d)\n", rc);
  LogInfo("%s Operations end\n", kNebReadModule);
  ExitNebread(w);
  return nullptr;
}

int32_t NebReadErrCounter() { return err_counter.load(); }
float NebReadRecalc() { return recalc.load(std::memory_order_relaxed); }
uint32_t NebReadBlocks() { return g_blocks.load(std::memory_order_acquire); }
uint32_t NebReadBlocksConverted() { return g_converted.load(std::memory_order_relaxed); }
