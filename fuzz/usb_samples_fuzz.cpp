// Fuzz target: the USB transceiver's sample stream, read by the reader thread's own loop from a bus whose one device answers the set-up requests and completes each bulk transfer with a packet of the input, and analysed into spectra for an online client.
//
// The input: the device's three calibration words (global, LP and ATT offset, 4 bytes each as it
// sends them), one byte of settings (bit 0 spectrum off, bit 1 the wide spectrum, bits 2-3 the
// divider less one, bit 4 the transceiver's LP flag, bit 5 the device is a refused model), then
// up to kMaxPackets packets: a status byte (0-6 the transfer's end as libusb numbers it, 7
// completed while the device goes away), the length received (2 bytes, little-endian) and that
// many bytes (those the input lacks are zeros).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "record/setup_text.h"
#include "fuzz_board.h"
#include "platform/board_clock.h"
#include "platform/usb_device.h"
#include "platform/usb_ids.h"
#include "transceiver/fft_calc.h"
#include "transceiver/neb_read.h"
#include "record/transceiver_params.h"

namespace {

constexpr size_t kCalibrationBytes = 12;
constexpr int kSettingsByte = 12;
constexpr size_t kPacketHeader = 3;
constexpr int kStatusGoneAfter = 7;
// Packets taken from one input: enough for the reader's error count to run out and for several
// rounds of the largest divider; more would only repeat them, at the price of a spectrum each.
constexpr int kMaxPackets = 32;

// The bus with the one transceiver: answers from the input, transfers completed in the order
// they were submitted, one per round of event handling. Once the packets run out the run ends.
class FuzzUsbBus : public UsbBackend {
 public:
  void Load(Works* w, const uint8_t* calibration, uint16_t product, const uint8_t* packets, size_t size) {
    works_ = w;
    memcpy(calibration_, calibration, sizeof calibration_);
    product_ = product;
    packets_ = packets;
    left_ = size;
    delivered_ = 0;
    completed_ = 0;
    refuseNext_ = nullptr;
    pending_.clear();
  }
  uint32_t Completed() const { return completed_; }
  int Allocated() const { return allocated_; }
  size_t Pending() const { return pending_.size(); }

  int Init(UsbContext** context) override {
    *context = reinterpret_cast<UsbContext*>(&context_);
    return kUsbSuccess;
  }
  void Exit(UsbContext*) override {}
  void SetDebug(UsbContext*, int) override {}
  ssize_t GetDeviceList(UsbContext*, UsbDevice*** list) override {
    list_[0] = reinterpret_cast<UsbDevice*>(&device_);
    list_[1] = nullptr;
    *list = list_;
    return 1;
  }
  void FreeDeviceList(UsbDevice**, bool) override {}
  int GetDeviceDescriptor(UsbDevice*, UsbDeviceDescriptor* descriptor) override {
    descriptor->idVendor = PxrVendorId;
    descriptor->idProduct = product_;
    return kUsbSuccess;
  }
  int Open(UsbDevice*, UsbDeviceHandle** handle) override {
    *handle = reinterpret_cast<UsbDeviceHandle*>(&device_);
    return kUsbSuccess;
  }
  void Close(UsbDeviceHandle*) override {}
  int KernelDriverActive(UsbDeviceHandle*, int) override { return 0; }
  int DetachKernelDriver(UsbDeviceHandle*, int) override { return kUsbSuccess; }
  int ClaimInterface(UsbDeviceHandle*, int) override { return kUsbSuccess; }
  int ReleaseInterface(UsbDeviceHandle*, int) override { return kUsbSuccess; }

  // The vendor requests of the set-up: versions, serial number, calibration words, the FIFO.
  int ControlTransfer(UsbDeviceHandle*, uint8_t, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                      uint16_t length, unsigned) override {
    static const unsigned char kVersion[2] = {1, 4};
    static const char kSerial[33] = "FZ000000000000000000000000000001";
    const void* answer = nullptr;
    uint16_t n = 0;
    if (request == 0xFF || (request == 0xA2 && value == 0x404C)) {
      answer = kVersion, n = 2;
    } else if (request == 0xA2 && value == 0x4000) {
      answer = kSerial, n = 32;
    } else if (request == 0xA2 && value >= 0x4028 && value <= 0x4030 && (value - 0x4028) % 4 == 0) {
      answer = calibration_ + (value - 0x4028), n = 4;
    } else if (request == 0xE1) {
      static const unsigned char kSyn = 0xE9, kDone = 0;
      answer = index == 0xE900 && value == 1 ? &kSyn : &kDone, n = 1;
    } else {
      return kUsbErrorPipe;
    }
    if (length < n) return kUsbErrorOverflow;
    memcpy(data, answer, n);
    return n;
  }

  UsbTransfer* AllocTransfer() override {
    ++allocated_;
    return new UsbTransfer;
  }
  void FreeTransfer(UsbTransfer* transfer) override {
    --allocated_;
    delete transfer;
  }
  int SubmitTransfer(UsbTransfer* transfer) override {
    for (UsbTransfer* t : pending_)
      if (t == transfer) FuzzFail("a transfer submitted while in flight");
    if (transfer == refuseNext_) {
      refuseNext_ = nullptr;
      return kUsbErrorNoDevice;
    }
    pending_.push_back(transfer);
    return kUsbSuccess;
  }
  int CancelTransfer(UsbTransfer* transfer) override {
    for (UsbTransfer* t : pending_)
      if (t == transfer) return kUsbSuccess;  // its completion comes as Cancelled
    return kUsbErrorNotFound;
  }

  // One packet completes the oldest transfer.
  int HandleEvents(UsbContext*) override {
    if (pending_.empty()) FuzzFail("events awaited with no transfer in flight");
    if (left_ < kPacketHeader || delivered_ == kMaxPackets) {
      works_->running = 0;
      return kUsbSuccess;
    }
    ++delivered_;
    UsbTransfer* t = pending_.front();
    pending_.pop_front();
    int kind = packets_[0] % 8;
    int length = packets_[1] | packets_[2] << 8;
    packets_ += kPacketHeader;
    left_ -= kPacketHeader;
    if (length > t->length) length = t->length;
    size_t take = left_ < static_cast<size_t>(length) ? left_ : static_cast<size_t>(length);
    memset(t->buffer, 0, static_cast<size_t>(t->length));
    memcpy(t->buffer, packets_, take);
    packets_ += take;
    left_ -= take;
    t->status = kind == kStatusGoneAfter ? UsbTransferStatus::Completed : static_cast<UsbTransferStatus>(kind);
    t->actualLength = length;
    if (t->status == UsbTransferStatus::Completed) ++completed_;
    if (kind == kStatusGoneAfter) refuseNext_ = t;
    t->callback(t);
    return kUsbSuccess;
  }
  // While the stream is taken down: every transfer still in flight comes back cancelled.
  int HandleEventsTimeout(UsbContext*, int) override {
    while (!pending_.empty()) {
      UsbTransfer* t = pending_.front();
      pending_.pop_front();
      t->status = UsbTransferStatus::Cancelled;
      t->actualLength = 0;
      t->callback(t);
    }
    return kUsbSuccess;
  }

 private:
  Works* works_ = nullptr;
  int context_ = 0;
  int device_ = 0;
  UsbDevice* list_[2] = {};
  unsigned char calibration_[kCalibrationBytes] = {};
  uint16_t product_ = PxrNebProductId;
  const uint8_t* packets_ = nullptr;
  size_t left_ = 0;
  int delivered_ = 0;
  uint32_t completed_ = 0;
  UsbTransfer* refuseNext_ = nullptr;
  int allocated_ = 0;
  std::deque<UsbTransfer*> pending_;
};

FuzzUsbBus g_bus;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= kCalibrationBytes) return 0;
  FuzzBoardInit();
  // The reader is the only thread: its pauses take no time at all.
  SetBoardClockStepping(true);
  SetUsbBackend(&g_bus);
  FuzzWorks w;
  const uint8_t settings = data[kSettingsByte];
  const int every = 1 + ((settings >> 2) & 3);
  w->setup->EnableFFT = '1';
  w->setup->FftActive = (settings & 1) != 0 ? '0' : '1';
  w->setup->Enable1600 = (settings & 2) != 0 ? '1' : '0';
  w->Divide = every;
  w->rxParams->lp = (settings & 16) != 0 ? 1 : 0;
  w->errorFlags = 0;
  // A client is online, so that every Divide-th block is analysed; there is no socket to send to.
  w->wsockOnline = 1;
  w->wsockFD = -1;
  uint16_t product = (settings & 32) != 0 ? PxrModelAProductId : PxrNebProductId;
  g_bus.Load(w.get(), data, product, data + kSettingsByte + 1, size - kSettingsByte - 1);
  const uint32_t spectraBefore = FftCalcCount();

  NEBRead(w.get());

  if (g_bus.Allocated() != 0) FuzzFail("%d transfers not freed", g_bus.Allocated());
  if (g_bus.Pending() != 0) FuzzFail("%zu transfers left in flight", g_bus.Pending());
  // However the device fails, the user's stored switch stays; only the run-time state says the
  // reader has ended.
  if (w->setup->EnableFFT.load() != '1') FuzzFail("the reader's end changed the stored spectrum switch");
  if (w->nebReadRunning.load() != 0) FuzzFail("the reader ended still marked as running");
  const uint32_t blocks = g_bus.Completed();
  if (NebReadBlocks() != blocks) FuzzFail("%u blocks taken of %u completed", NebReadBlocks(), blocks);
  const uint32_t converted = w->setup->FftActive.load() == '1' ? blocks : 0;
  if (NebReadBlocksConverted() != converted) FuzzFail("%u blocks converted of %u", NebReadBlocksConverted(), converted);
  const uint32_t spectra = FftCalcCount() - spectraBefore;
  const uint32_t expected = (converted + static_cast<uint32_t>(every) - 1) / static_cast<uint32_t>(every);
  if (spectra != expected) FuzzFail("%u spectra of %u blocks, every %d expected", spectra, converted, every);
  SetUsbBackend(nullptr);
  return 0;
}
