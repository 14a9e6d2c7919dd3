// The board layer's USB calls on the simulated bus: listing and descriptors, open, kernel driver and claim, the simulated transceiver's vendor requests, bulk transfers with their completions and faults, and the stream's content against the EXT IO spectrum of the same band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board_clock.h"
#include "platform/usb_device.h"
#include "platform/usb_ids.h"
#include "sim/neb_transceiver.h"
#include "sim/sim_usb_bus.h"
#include "sim/synthetic_band.h"
#include "sim/usb_transceiver.h"
#include "test_support.h"
#include "transceiver/spectrum_fft.h"

namespace {

// The completions a test's transfers have seen, in order.
struct Seen {
  std::vector<UsbTransferStatus> statuses;
  std::vector<int> lengths;
};

void Record(UsbTransfer* t) {
  auto* seen = static_cast<Seen*>(t->userData);
  seen->statuses.push_back(t->status);
  seen->lengths.push_back(t->actualLength);
}

// A bus with a hub and a sound card before the transceiver, as the board's bus has them, in use
// by the board layer for the test's lifetime; the transceiver opened and claimed.
class SimBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.AddPlainDevice(0x1d6b, 0x0002);
    bus.AddPlainDevice(0x0d8c, 0x0014);
    bus.AddTransceiver(&radio);
    radio.Start();
    SetUsbBackend(&bus);
    ASSERT_EQ(UsbInit(&context), kUsbSuccess);
  }
  void TearDown() override {
    for (UsbTransfer* t : transfers) {
      UsbCancelTransfer(t);
    }
    while (bus.CompletionsWaiting() > 0) UsbHandleEvents(context);
    for (UsbTransfer* t : transfers) UsbFreeTransfer(t);
    if (handle != nullptr) UsbClose(handle);
    UsbExit(context);
    SetUsbBackend(nullptr);
    radio.Stop();
  }
  // Opens and claims the transceiver (third on the bus).
  void OpenRadio() {
    UsbDevice** list = nullptr;
    ASSERT_EQ(UsbGetDeviceList(context, &list), 3);
    ASSERT_EQ(UsbOpen(list[2], &handle), kUsbSuccess);
    UsbFreeDeviceList(list, true);
    ASSERT_EQ(UsbClaimInterface(handle, 0), kUsbSuccess);
  }
  int Vendor(uint8_t request, uint16_t value, uint16_t index, unsigned char* data, uint16_t length) {
    return UsbControlTransfer(handle, kUsbVendorIn, request, value, index, data, length, 0);
  }
  void EnableSyn() {
    unsigned char b = 0;
    ASSERT_EQ(Vendor(0xE1, 1, 0xE900, &b, 1), 1);
    ASSERT_EQ(b, 0xE9);
  }
  // n transfers of 32 KiB on the stream's endpoint, submitted.
  void SubmitTransfers(int n, unsigned timeoutMs = 2000) {
    for (int i = 0; i < n; ++i) {
      buffers.emplace_back(32768);
      UsbTransfer* t = UsbAllocTransfer();
      ASSERT_NE(t, nullptr);
      transfers.push_back(t);
      UsbFillBulkTransfer(t, handle, 0x86, buffers.back().data(), 32768, Record, &seen, timeoutMs);
      ASSERT_EQ(UsbSubmitTransfer(t), kUsbSuccess);
    }
  }
  // Handles events until `count` completions have been seen.
  void HandleUntil(size_t count) {
    for (int round = 0; round < 200 && seen.statuses.size() < count; ++round) UsbHandleEvents(context);
    ASSERT_EQ(seen.statuses.size(), count);
  }

  SimUsbBus bus;
  UsbTransceiverSim radio;
  UsbContext* context = nullptr;
  UsbDeviceHandle* handle = nullptr;
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<UsbTransfer*> transfers;
  Seen seen;
};

// The samples of a transfer as the reader scales them: full scale is the calibration's.
std::vector<float> Scaled(const unsigned char* bytes, bool lp = false) {
  float recalc = std::pow(10.0f, (21.4f - UsbTransceiverSim::kGlobalOffset + (lp ? UsbTransceiverSim::kLpOffset : 0.0f)) / 20.0f);
  std::vector<float> v(8192);
  for (int i = 0; i < 8192; ++i) {
    int32_t s;
    std::memcpy(&s, bytes + 4 * i, 4);
    v[i] = static_cast<float>(s) * recalc / 2147483648.0f;
  }
  return v;
}

}  // namespace

TEST_F(SimBus, ListsItsDevicesWithTheirDescriptorsAndOpensOnlyTheTransceiver) {
  UsbDevice** list = nullptr;
  ASSERT_EQ(UsbGetDeviceList(context, &list), 3);
  EXPECT_EQ(list[3], nullptr);
  const uint16_t expected[3][2] = {{0x1d6b, 0x0002}, {0x0d8c, 0x0014}, {PxrVendorId, PxrNebProductId}};
  for (int i = 0; i < 3; ++i) {
    UsbDeviceDescriptor d;
    ASSERT_EQ(UsbGetDeviceDescriptor(list[i], &d), kUsbSuccess);
    EXPECT_EQ(d.idVendor, expected[i][0]);
    EXPECT_EQ(d.idProduct, expected[i][1]);
  }
  UsbDeviceHandle* h = nullptr;
  EXPECT_EQ(UsbOpen(list[0], &h), kUsbErrorAccess);
  ASSERT_EQ(UsbOpen(list[2], &h), kUsbSuccess);
  UsbDeviceHandle* second = nullptr;
  EXPECT_EQ(UsbOpen(list[2], &second), kUsbErrorBusy);
  UsbClose(h);
  UsbFreeDeviceList(list, true);

  std::vector<UsbDeviceInfo> listed;
  bus.List(&listed);
  EXPECT_EQ(listed.size(), 3u);
  radio.Unplug();
  ASSERT_EQ(UsbGetDeviceList(context, &list), 2) << "an unplugged transceiver is not listed";
  UsbFreeDeviceList(list, true);
  listed.clear();
  bus.List(&listed);
  EXPECT_EQ(listed.size(), 2u);
}

TEST_F(SimBus, AKernelDriverHoldsTheInterfaceUntilDetached) {
  radio.SetKernelDriver(true);
  UsbDevice** list = nullptr;
  ASSERT_EQ(UsbGetDeviceList(context, &list), 3);
  ASSERT_EQ(UsbOpen(list[2], &handle), kUsbSuccess);
  UsbFreeDeviceList(list, true);
  EXPECT_EQ(UsbKernelDriverActive(handle, 0), 1);
  EXPECT_EQ(UsbClaimInterface(handle, 0), kUsbErrorBusy);
  EXPECT_EQ(UsbDetachKernelDriver(handle, 0), kUsbSuccess);
  EXPECT_EQ(UsbKernelDriverActive(handle, 0), 0);
  EXPECT_EQ(UsbClaimInterface(handle, 0), kUsbSuccess);
}

TEST_F(SimBus, TheTransceiverAnswersItsVendorRequests) {
  OpenRadio();
  unsigned char data[32] = {};
  ASSERT_EQ(Vendor(0xFF, 0, 0, data, 2), 2);
  EXPECT_EQ(data[0], 2);
  EXPECT_EQ(data[1], 1);
  ASSERT_EQ(Vendor(0xA2, 0x404C, 0x0151, data, 2), 2);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[1], 3);
  ASSERT_EQ(Vendor(0xA2, 0x4000, 0x0151, data, 32), 32);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "NEB0SIM00042");
  struct Calibration {
    uint16_t value;
    float expected;
  };
  for (Calibration c : {Calibration{0x4028, UsbTransceiverSim::kGlobalOffset}, Calibration{0x402C, UsbTransceiverSim::kLpOffset},
                        Calibration{0x4030, UsbTransceiverSim::kAttOffset}}) {
    unsigned char bytes[4] = {};
    ASSERT_EQ(Vendor(0xA2, c.value, 0x0151, bytes, 4), 4);
    uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(f, c.expected) << std::hex << c.value;
  }
  EXPECT_EQ(Vendor(0xA2, 0x1234, 0x0151, data, 4), kUsbErrorPipe);
  EXPECT_EQ(UsbControlTransfer(handle, 0x40, 0xFF, 0, 0, data, 2, 0), kUsbErrorPipe) << "host-to-device type";
  EXPECT_FALSE(radio.Streaming());
  EnableSyn();
  EXPECT_TRUE(radio.Streaming());
  ASSERT_EQ(Vendor(0xE1, 0, 0xE900, data, 1), 1);
  EXPECT_FALSE(radio.Streaming()) << "Stop FIFO";
  std::vector<std::string> requests = radio.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "0xFF 0x0000 0x0000 2");
  EXPECT_EQ(requests[2], "0xA2 0x4000 0x0151 32");

  radio.SetSetupFault(UsbSetupFault::SerialFails);
  EXPECT_LT(Vendor(0xA2, 0x4000, 0x0151, data, 32), 0);
  radio.Unplug();
  EXPECT_EQ(Vendor(0xFF, 0, 0, data, 2), kUsbErrorNoDevice);
}

TEST_F(SimBus, TransfersCompleteWithABlockEachAndWithTheFaultsInjected) {
  OpenRadio();
  radio.SetManualPace(true);
  EnableSyn();
  SubmitTransfers(4);
  EXPECT_EQ(radio.TransfersWaiting(), 4u);
  EXPECT_EQ(radio.DeliverBlocks(2), 2);
  HandleUntil(2);
  EXPECT_EQ(seen.statuses[0], UsbTransferStatus::Completed);
  EXPECT_EQ(seen.lengths[0], 32768);
  radio.InjectFaults(UsbTransferStatus::Stall, 1);
  radio.InjectFaults(UsbTransferStatus::Error, 1);
  EXPECT_EQ(radio.DeliverBlocks(5), 2) << "only the two transfers still waiting";
  HandleUntil(4);
  EXPECT_EQ(seen.statuses[2], UsbTransferStatus::Stall);
  EXPECT_EQ(seen.statuses[3], UsbTransferStatus::Error);
  EXPECT_EQ(seen.lengths[3], 0);
  EXPECT_EQ(radio.BlocksSent(), 2u);

  // A resubmitted transfer is served again; one cancelled ends as Cancelled, once.
  ASSERT_EQ(UsbSubmitTransfer(transfers[0]), kUsbSuccess);
  ASSERT_EQ(UsbSubmitTransfer(transfers[1]), kUsbSuccess);
  EXPECT_EQ(UsbCancelTransfer(transfers[1]), kUsbSuccess);
  EXPECT_EQ(UsbCancelTransfer(transfers[1]), kUsbErrorNotFound);
  HandleUntil(5);
  EXPECT_EQ(seen.statuses[4], UsbTransferStatus::Cancelled);
  // Unplugged: the transfer still waiting ends as NoDevice, and nothing more can be submitted.
  radio.Unplug();
  HandleUntil(6);
  EXPECT_EQ(seen.statuses[5], UsbTransferStatus::NoDevice);
  EXPECT_EQ(UsbSubmitTransfer(transfers[0]), kUsbErrorNoDevice);
}

// At the stream's own pace, a transfer that waits on a silent device ends after its time-out.
TEST_F(SimBus, TheStreamFlowsAtItsRateAndASilentDeviceTimesTransfersOut) {
  if (UnderEmulation()) GTEST_SKIP() << "the simulated stream's blocks at 192 kHz come slower than the 100 ms time-out under emulation";
  OpenRadio();
  EnableSyn();
  SubmitTransfers(2, 100);
  HandleUntil(2);
  EXPECT_EQ(seen.statuses[0], UsbTransferStatus::Completed);
  EXPECT_EQ(seen.statuses[1], UsbTransferStatus::Completed);
  radio.InjectFaults(UsbTransferStatus::TimedOut, 2);
  int64_t start = BoardNowMs();
  ASSERT_EQ(UsbSubmitTransfer(transfers[0]), kUsbSuccess);
  ASSERT_EQ(UsbSubmitTransfer(transfers[1]), kUsbSuccess);
  HandleUntil(4);
  EXPECT_GE(BoardNowMs() - start, 100) << "no sooner than the time-out";
  EXPECT_EQ(seen.statuses[2], UsbTransferStatus::TimedOut);
  EXPECT_EQ(seen.statuses[3], UsbTransferStatus::TimedOut);
  // The silence is over: data flows again.
  ASSERT_EQ(UsbSubmitTransfer(transfers[0]), kUsbSuccess);
  HandleUntil(5);
  EXPECT_EQ(seen.statuses[4], UsbTransferStatus::Completed);
}

// A tone of known offset and level, alone in the stream, shows at its position and level in the
// 854-point spectrum of a block scaled as the calibration says, with LP in or out.
TEST_F(SimBus, AToneInTheStreamReadsItsLevelAtItsPosition) {
  for (bool lp : {false, true}) {
    SCOPED_TRACE(lp ? "LP in" : "LP out");
    if (handle == nullptr) OpenRadio();
    radio.SetManualPace(true);
    radio.SetBand(false);
    radio.SetNoise(false);
    radio.ClearTones();
    radio.AddTone(20 * 187.5, -60.2);  // 20 points above the centre
    radio.SetRadioSource([lp] { return UsbRadioView{7074000, false, lp}; });
    EnableSyn();
    seen = Seen{};
    if (transfers.empty()) {
      SubmitTransfers(1);
    } else {
      ASSERT_EQ(UsbSubmitTransfer(transfers[0]), kUsbSuccess);
    }
    ASSERT_EQ(radio.DeliverBlocks(1), 1);
    HandleUntil(1);
    FftCalcState st;
    std::vector<float> v = Scaled(buffers[0].data(), lp);
    ASSERT_EQ(SpectrumFromBlock(&st, v.data(), 8192, '0'), 854);
    int peak = static_cast<int>(std::max_element(st.fftoutdec, st.fftoutdec + 854) - st.fftoutdec);
    EXPECT_EQ(peak, 427 + 20);
    EXPECT_NEAR(st.fftoutdec[peak], 192 - 60, 1);
    FreeFftCalcState(&st);
  }
}

// The stream's 854-point spectrum and the EXT IO spectrum of the same band at the same centre
// agree: the same noise floor, and every station at its level.
TEST_F(SimBus, TheStreamShowsTheBandTheExtIoSpectrumShows) {
  OpenRadio();
  radio.SetManualPace(true);
  const long long centre = 14100000;
  radio.SetRadioSource([] { return UsbRadioView{centre, false, false}; });
  EnableSyn();
  SubmitTransfers(1);
  ASSERT_EQ(radio.DeliverBlocks(1), 1);
  HandleUntil(1);
  FftCalcState st;
  std::vector<float> v = Scaled(buffers[0].data());
  ASSERT_EQ(SpectrumFromBlock(&st, v.data(), 8192, '0'), 854);
  // The EXT IO payload's bins 85 .. 938 are the same frequencies as the 854 points.
  uint32_t noise = 1;
  std::string ext = NebSpectrumPayload(centre, false, &noise);
  std::vector<int> usbFloor, extFloor;
  int stations = 0;
  for (int i = 0; i < 854; ++i) {
    double hz = centre + (i - 427) * 187.5;
    int usb = st.fftoutdec[i];
    int extByte = static_cast<uint8_t>(ext[static_cast<size_t>(85 + i)]);
    BandStation station;
    if (BandBinShowsStation(hz, 187.5, &station)) {
      ++stations;
      EXPECT_NEAR(usb, station.levelDb + 192, 2) << "point " << i;
      EXPECT_NEAR(usb, extByte, 3) << "point " << i;
    } else if (!BandBinShowsStation(hz - 187.5, 187.5, &station) && !BandBinShowsStation(hz + 187.5, 187.5, &station)) {
      usbFloor.push_back(usb);
      extFloor.push_back(extByte);
    }
  }
  EXPECT_GT(stations, 20) << "the band at this centre holds stations";
  ASSERT_GT(usbFloor.size(), 300u);
  std::nth_element(usbFloor.begin(), usbFloor.begin() + usbFloor.size() / 2, usbFloor.end());
  std::nth_element(extFloor.begin(), extFloor.begin() + extFloor.size() / 2, extFloor.end());
  EXPECT_NEAR(usbFloor[usbFloor.size() / 2], extFloor[extFloor.size() / 2], 1) << "median noise floor";
  EXPECT_NEAR(usbFloor[usbFloor.size() / 2], kBandNoiseFloorDb + 192, 1);
  FreeFftCalcState(&st);
}
