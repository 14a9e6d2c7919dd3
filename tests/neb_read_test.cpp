// The USB sample stream's reader on the simulated bus: the device search and its product rules, Divide and the run-time switch, no analysis without a client, the transfer faults and their counter, unplugging, and the "SP" frames a client receives.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "allocation_counter.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/error_recovery.h"
#include "record/setup.h"
#include "threads/threads.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/usb_device.h"
#include "platform/usb_ids.h"
#include "frames/ws_send.h"
#include "sim/sim_usb_bus.h"
#include "sim/usb_transceiver.h"
#include "test_support.h"
#include "transceiver/fft_calc.h"
#include "transceiver/neb_read.h"
#include "record/transceiver_params.h"

namespace {

// One spectrum as a client puts it together from its "SP" frames.
struct Spectrum {
  int total = 0;
  std::vector<uint8_t> bytes;
};

// Reads the "SP" frames that have arrived on the client's end and returns the spectra they
// complete; the bytes of a frame not yet whole stay in `pending`.
std::vector<Spectrum> TakeSpectra(int fd, std::vector<uint8_t>* pending, Spectrum* partial) {
  uint8_t chunk[8192];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    pending->insert(pending->end(), chunk, chunk + n);
  }
  std::vector<Spectrum> done;
  size_t at = 0;
  while (pending->size() - at >= 526) {
    const uint8_t* f = pending->data() + at;
    EXPECT_EQ(f[0], 0x82);
    EXPECT_EQ(f[1], 0x7E);
    EXPECT_EQ((f[2] << 8) | f[3], 522);
    EXPECT_EQ(f[4], 'S');
    EXPECT_EQ(f[5], 'P');
    int total = (f[6] << 24) | (f[7] << 16) | (f[8] << 8) | f[9];
    int offset = (f[10] << 24) | (f[11] << 16) | (f[12] << 8) | f[13];
    if (offset == 0) *partial = Spectrum{total, {}};
    EXPECT_EQ(offset, static_cast<int>(partial->bytes.size()));
    int n = std::min(512, total - offset);
    partial->bytes.insert(partial->bytes.end(), f + 14, f + 14 + n);
    if (static_cast<int>(partial->bytes.size()) == total) done.push_back(*partial);
    at += 526;
  }
  pending->erase(pending->begin(), pending->begin() + static_cast<long>(at));
  return done;
}

class NebReader : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.AddPlainDevice(0x1d6b, 0x0002);  // a hub before the transceiver, as on the board
    Works* r = w.get();
    r->setup->EnableFFT = '1';
    r->setup->FftActive = '1';
    r->setup->Enable1600 = '0';
    r->Divide = 3;
    r->errorFlags = 0;  // errors are recorded
    InitErrorTable(r);
    r->rxParams = &block;
    r->serMutPtr = &serMut;
    r->wsockMutex = &wsockMut;
    r->wsockFD = -1;
    r->wsockOnline = 0;
    LogOpen(true);
  }
  void TearDown() override {
    StopReader();
    SetUsbBackend(nullptr);
    if (radio) radio->Stop();
    if (client[1] >= 0) close(client[1]);
    if (w->wsockFD.load() >= 0) CloseClientSocket(w.get());
    LogOpen(false);
  }
  void AddRadio(uint16_t product, bool manual = true) {
    radio = std::make_unique<UsbTransceiverSim>(product);
    radio->SetManualPace(manual);
    radio->Start();
    bus.AddTransceiver(radio.get());
  }
  void StartReader() {
    SetUsbBackend(&bus);
    ended = false;
    reader = std::thread([this] {
      NEBRead(w.get());
      ended = true;
    });
  }
  // The reader has set the stream up: its four transfers wait.
  bool Streaming() {
    return WaitUntil([&] { return radio->TransfersWaiting() == 4 || ended.load(); }, 5000) &&
           radio->TransfersWaiting() == 4;
  }
  // Ends the reader (its switch off, and a completion to wake its event handling) and joins it.
  void StopReader() {
    if (!reader.joinable()) return;
    w->setup->EnableFFT = '0';
    if (radio) radio->DeliverBlocks(4);
    reader.join();
  }
  bool ReaderEnds(int timeoutMs = 5000) {
    if (!WaitUntil([&] { return ended.load(); }, timeoutMs)) return false;
    reader.join();
    return true;
  }
  // A reader that ended on a failure: error 5, the reader off, the stored switch as it was.
  void ExpectEndedOnFailure() {
    EXPECT_GE(ExistError(w.get(), kErrRemoteUsb), 0);
    EXPECT_EQ(w->nebReadRunning.load(), 0);
    EXPECT_EQ(w->setup->EnableFFT.load(), '1') << "a device's failure changes no setting";
  }
  // One block delivered and handled by the reader, its transfer submitted again.
  void Deliver() {
    uint32_t before = NebReadBlocks();
    ASSERT_TRUE(WaitUntil([&] { return radio->TransfersWaiting() > 0; }, 2000));
    size_t waiting = radio->TransfersWaiting();
    ASSERT_EQ(radio->DeliverBlocks(1), 1);
    ASSERT_TRUE(WaitUntil([&] { return NebReadBlocks() == before + 1 && radio->TransfersWaiting() == waiting; }, 2000));
  }
  // A client online on one end of a socket pair; the test reads the other.
  void ClientOnline() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client[1] = fds[1];
    PublishClientSocket(w.get(), fds[0]);
    w->wsockOnline = 1;
  }

  TestWorks w;
  TransceiverParams block{};
  pthread_mutex_t serMut = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t wsockMut = PTHREAD_MUTEX_INITIALIZER;
  SimUsbBus bus;
  std::unique_ptr<UsbTransceiverSim> radio;
  std::thread reader;
  std::atomic<bool> ended{false};
  int client[2] = {-1, -1};
};

}  // namespace

// The family's supported model and its unknown products are used; the two other models are
// refused: error 5, and the stored switch stays on.
TEST_F(NebReader, UsesTheSupportedAndUnknownProductsAndRefusesTheOtherModels) {
  struct Case {
    uint16_t product;
    bool used;
    const char* line;
  };
  const Case cases[] = {
      {PxrNebProductId, true, "NEB transceiver\n"},
      {0x0042, true, "Device caught\n"},
      {PxrModelAProductId, false, "PXR model A receiver: not supported\n"},
      {PxrModelBProductId, false, "PXR model B receiver: not supported\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    SimUsbBus fresh;
    fresh.AddPlainDevice(0x0d8c, 0x0014);
    UsbTransceiverSim device(c.product);
    device.SetManualPace(true);
    device.Start();
    fresh.AddTransceiver(&device);
    SetUsbBackend(&fresh);
    DeleteErrore(w.get(), kErrRemoteUsb);
    w->setup->EnableFFT = '1';
    testing::internal::CaptureStderr();
    std::thread t([this] { NEBRead(w.get()); });
    if (c.used) {
      EXPECT_TRUE(WaitUntil([&] { return device.TransfersWaiting() == 4; }, 5000));
      EXPECT_TRUE(device.Streaming());
      w->setup->EnableFFT = '0';
      device.DeliverBlocks(4);
    }
    t.join();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("1 vid 1209 pid "), std::string::npos) << "the second device, one skipped before it";
    EXPECT_NE(log.find("0 vid 0d8c pid 0014 0\n"), std::string::npos);
    EXPECT_EQ(log.find("Device caught") != std::string::npos, c.used);
    EXPECT_EQ(log.find("SYN transfer starting") != std::string::npos, c.used);
    EXPECT_EQ(ExistError(w.get(), kErrRemoteUsb) >= 0, true) << "every end raises error 5";
    EXPECT_EQ(w->nebReadRunning.load(), 0);
    EXPECT_EQ(w->setup->EnableFFT.load(), c.used ? '0' : '1') << "switched off by the test, or left on";
    device.Stop();
  }
  SetUsbBackend(nullptr);
}

TEST_F(NebReader, WithoutTheTransceiverOnTheBusItEndsWithError5) {
  SimUsbBus empty;
  empty.AddPlainDevice(0x1d6b, 0x0002);
  SetUsbBackend(&empty);
  testing::internal::CaptureStderr();
  NEBRead(w.get());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Cannot find PXR Device\n"), std::string::npos) << log;
  ExpectEndedOnFailure();
}

// On libusb (the board's backend), a machine without the transceiver gives the same clear end:
// the bus cannot be opened at all, or it holds no device of the family's vendor.
TEST_F(NebReader, OnTheRealBusWithoutTheTransceiverItEndsWithError5) {
  SetUsbBackend(nullptr);
  testing::internal::CaptureStderr();
  NEBRead(w.get());
  std::string log = testing::internal::GetCapturedStderr();
  bool noBus = log.find("Init Error ") != std::string::npos || log.find("Get Device Error\n") != std::string::npos;
  EXPECT_TRUE(noBus || log.find("Cannot find PXR Device\n") != std::string::npos) << log;
  ExpectEndedOnFailure();
}

// Set-up steps that fail end the reader with their message; the device is given back.
TEST_F(NebReader, ASetUpStepThatFailsEndsTheReaderWithItsMessage) {
  struct Case {
    UsbSetupFault fault;
    bool kernelDriver;
    const char* line;
  };
  const Case cases[] = {
      {UsbSetupFault::OpenRefused, false, "Cannot open PXR Device\n"},
      {UsbSetupFault::ClaimRefused, false, "Cannot claim Interface\n"},
      {UsbSetupFault::SerialFails, false, "Serial read failed (-9)\n"},
      {UsbSetupFault::CalibrationFails, false, "Global Offset failed (-9)\n"},
      {UsbSetupFault::None, true, "Kernel Driver Detached\n"},
  };
  AddRadio(PxrNebProductId);
  SetUsbBackend(&bus);
  for (const Case& c : cases) {
    radio->SetSetupFault(c.fault);
    radio->SetKernelDriver(c.kernelDriver);
    w->setup->EnableFFT = '1';
    testing::internal::CaptureStderr();
    std::thread t([this] { NEBRead(w.get()); });
    if (c.fault == UsbSetupFault::None) {
      EXPECT_TRUE(WaitUntil([&] { return radio->TransfersWaiting() == 4; }, 5000));
      w->setup->EnableFFT = '0';
      radio->DeliverBlocks(4);
    }
    t.join();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(w->setup->EnableFFT.load(), c.fault == UsbSetupFault::None ? '0' : '1');
    EXPECT_EQ(w->nebReadRunning.load(), 0);
    // Given back: a new reader can open it again.
    EXPECT_EQ(radio->TransfersWaiting(), 0u);
  }
}

// With Divide 3 the first block is analysed, then every third (1, 4, 7), counting only the blocks
// that complete while the run-time switch is on.
TEST_F(NebReader, DivideAnalysesEveryThirdBlockCountedWhileTheSwitchIsOn) {
  AddRadio(PxrNebProductId);
  ClientOnline();
  StartReader();
  ASSERT_TRUE(Streaming());
  std::vector<int> analysed;
  for (int k = 1; k <= 12; ++k) {
    // Blocks 8 and 9 come while the switch is off.
    w->setup->FftActive = (k == 8 || k == 9) ? '0' : '1';
    uint32_t before = FftCalcCount();
    Deliver();
    if (FftCalcCount() != before) analysed.push_back(k);
  }
  // Blocks 10 and 11 are the first two on-blocks after 7; 12 is the third.
  EXPECT_EQ(analysed, (std::vector<int>{1, 4, 7, 12}));
  EXPECT_EQ(NebReadBlocksConverted(), 10u);
}

TEST_F(NebReader, WithNoClientOnlineItStreamsButRunsNoAnalysis) {
  AddRadio(PxrNebProductId);
  w->Divide = 1;
  StartReader();
  ASSERT_TRUE(Streaming());
  uint32_t before = FftCalcCount();
  for (int k = 0; k < 6; ++k) Deliver();
  EXPECT_EQ(FftCalcCount(), before);
  EXPECT_EQ(NebReadBlocks(), 6u);
  EXPECT_EQ(w->setup->EnableFFT.load(), '1');
}

// A tone of known frequency and level in the stream shows in the client's "SP" frames at its
// position and level; switching Enable1600 gives the 1706-byte spectrum from the next block on.
TEST_F(NebReader, AToneInTheStreamShowsInTheClientsSpectrumFrames) {
  AddRadio(PxrNebProductId);
  radio->SetBand(false);
  radio->SetNoise(false);
  radio->AddTone(20 * 187.5, -60.2);  // 20 points of 187.5 Hz above the centre
  radio->AddTone(-100 * 187.5, -95.2);
  w->Divide = 1;
  ClientOnline();
  StartReader();
  ASSERT_TRUE(Streaming());
  Deliver();
  std::vector<uint8_t> pending;
  Spectrum partial;
  std::vector<Spectrum> spectra;
  ASSERT_TRUE(WaitUntil([&] {
    for (Spectrum& s : TakeSpectra(client[1], &pending, &partial)) spectra.push_back(s);
    return !spectra.empty();
  }, 3000));
  ASSERT_EQ(spectra[0].total, 854);
  EXPECT_NEAR(spectra[0].bytes[427 + 20], 192 - 60, 1);
  EXPECT_NEAR(spectra[0].bytes[427 - 100], 192 - 95, 1);
  EXPECT_EQ(spectra[0].bytes[427], 0) << "nothing at the centre: no noise, no band";

  w->setup->Enable1600 = '1';
  Deliver();
  ASSERT_TRUE(WaitUntil([&] {
    for (Spectrum& s : TakeSpectra(client[1], &pending, &partial)) spectra.push_back(s);
    return spectra.size() >= 2;
  }, 3000));
  ASSERT_EQ(spectra[1].total, 1706);
  // The tone is bin 80 of the 4096-point transform; the points kept are the odd bins, so it shows
  // on bins 79 and 81 (points 893 and 894), 3.35 dB below its level.
  EXPECT_NEAR(spectra[1].bytes[893], 192 - 63, 1);
  EXPECT_NEAR(spectra[1].bytes[894], 192 - 63, 1);
}

// Failed transfers count up and a good one sets the counter back to 0; eleven time-outs in a row
// end the reader with error 5, the stored switch left on.
TEST_F(NebReader, TransferFaultsCountAndElevenTimeOutsEndTheReader) {
  AddRadio(PxrNebProductId);
  StartReader();
  ASSERT_TRUE(Streaming());
  radio->InjectFaults(UsbTransferStatus::Stall, 3);
  radio->InjectFaults(UsbTransferStatus::Error, 2);
  radio->InjectFaults(UsbTransferStatus::Overflow, 1);
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(WaitUntil([&] { return radio->TransfersWaiting() > 0; }, 2000)) << k;
    ASSERT_EQ(radio->DeliverBlocks(1), 1);
  }
  ASSERT_TRUE(WaitUntil([&] { return NebReadErrCounter() == 6; }, 2000));
  Deliver();
  EXPECT_EQ(NebReadErrCounter(), 0);
  EXPECT_EQ(w->setup->EnableFFT.load(), '1');

  testing::internal::CaptureStderr();
  radio->InjectFaults(UsbTransferStatus::TimedOut, 11);
  for (int k = 0; k < 11; ++k) {
    ASSERT_TRUE(WaitUntil([&] { return radio->TransfersWaiting() > 0; }, 2000)) << k;
    radio->DeliverBlocks(1);
  }
  ASSERT_TRUE(ReaderEnds());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CB result: Timedout "), std::string::npos);
  EXPECT_NE(log.find("libusb_err_counter (11), NEBRead:318\n"), std::string::npos) << log;
  EXPECT_NE(log.find("NEBRead Operations end\n"), std::string::npos);
  EXPECT_EQ(radio->TransfersWaiting(), 0u) << "the three still waiting were cancelled";
  EXPECT_EQ(bus.CompletionsWaiting(), 0u) << "and their completions collected";
  ExpectEndedOnFailure();
}

// At the stream's own pace on a board clock twenty times faster than real time, a silent device
// times the transfers out after their 2000 ms, eleven in a row end the reader.
TEST_F(NebReader, ASilentDeviceTimesOutElevenTransfersAtItsOwnPace) {
  struct FastClock {
    FastClock() { SetBoardClockScale(0.05); }
    ~FastClock() { SetBoardClockScale(1.0); }
  } fast;
  AddRadio(PxrNebProductId, false);
  StartReader();
  ASSERT_TRUE(WaitUntil([&] { return NebReadBlocks() >= 5; }, 5000));
  int64_t start = BoardNowMs();
  radio->InjectFaults(UsbTransferStatus::TimedOut, 20);  // silent for longer than the reader waits
  ASSERT_TRUE(ReaderEnds(10000));
  EXPECT_GE(BoardNowMs() - start, 2 * 2000) << "three rounds of four transfers waiting out their time-out";
  ExpectEndedOnFailure();
}

TEST_F(NebReader, TheReaderEndsWhenTheSystemShutsDown) {
  AddRadio(PxrNebProductId);
  StartReader();
  ASSERT_TRUE(Streaming());
  Deliver();
  w->running = 0;
  radio->DeliverBlocks(1);  // the next completion ends the event handling's wait
  ASSERT_TRUE(ReaderEnds());
  EXPECT_EQ(radio->TransfersWaiting(), 0u);
  EXPECT_EQ(bus.CompletionsWaiting(), 0u);
}

TEST_F(NebReader, AnUnpluggedTransceiverEndsTheReaderCleanly) {
  AddRadio(PxrNebProductId);
  StartReader();
  ASSERT_TRUE(Streaming());
  Deliver();
  testing::internal::CaptureStderr();
  radio->Unplug();
  ASSERT_TRUE(ReaderEnds());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CB result: Nodevice "), std::string::npos) << log;
  EXPECT_NE(log.find("libusb_submit_transfer failed (-4)  NEBRead:329\n"), std::string::npos) << log;
  EXPECT_EQ(bus.CompletionsWaiting(), 0u) << "every completion collected before the transfers went";
  ExpectEndedOnFailure();
  // Plugged in again, a new reader finds it and streams.
  radio->Plug();
  StartReader();
  EXPECT_TRUE(Streaming());
}

// The next save of the settings writes the user's switch, not the failed reader's end.
TEST_F(NebReader, AReaderEndedByAnUnplugLeavesTheSavedSwitchOn) {
  TempBoardRoot root;
  AddRadio(PxrNebProductId);
  StartReader();
  ASSERT_TRUE(Streaming());
  Deliver();
  radio->Unplug();
  ASSERT_TRUE(ReaderEnds());
  ASSERT_TRUE(writeSetup(w.get()));
  std::string file = root.ReadFile(kSetupPath);
  EXPECT_NE(file.find("EnableFFT: 1\n"), std::string::npos) << file;
}

// The reader as the controller runs it in remote operation, through its starter. Unplugged, it
// ends with error 5; plugged back in, the error key clears the error and starts one new reader,
// however many threads press it at once, and the blocks flow again.
TEST_F(NebReader, TheErrorKeyStartsOneNewReaderOnceTheTransceiverIsBack) {
  struct InstalledReader {
    explicit InstalledReader(Works* works) : w(works), before(ThreadFunctionOf(ThreadId::NEBRead)) {
      SetThreadFunction(ThreadId::NEBRead, NEBRead);
    }
    // Stops and joins whichever reader the starter left running.
    ~InstalledReader() {
      w->setup->EnableFFT = '0';
      stop();
      if (thrFFT.started.exchange(false)) pthread_join(thrFFT.id, nullptr);
      SetThreadFunction(ThreadId::NEBRead, before);
    }
    Works* w;
    ThreadFunction before;
    std::function<void()> stop;
  } installed(w.get());
  AddRadio(PxrNebProductId);
  installed.stop = [this] { radio->DeliverBlocks(4); };
  w->LocalRemote = 1;
  SetUsbBackend(&bus);
  StartNebReadFFT(w.get());
  ASSERT_TRUE(WaitUntil([&] { return radio->TransfersWaiting() == 4; }, 5000));
  Deliver();
  radio->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return ExistError(w.get(), kErrRemoteUsb) == 1; }, 5000));
  ExpectEndedOnFailure();

  radio->Plug();
  testing::internal::CaptureStderr();
  std::thread other([this] { GPIO_Errori(w.get()); });
  GPIO_Errori(w.get());
  other.join();
  EXPECT_EQ(ExistError(w.get(), kErrRemoteUsb), 0);
  ASSERT_TRUE(WaitUntil([&] { return radio->TransfersWaiting() == 4; }, 5000));
  EXPECT_EQ(w->nebReadRunning.load(), 1);
  for (int k = 0; k < 3; ++k) Deliver();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ExistError(w.get(), kErrRemoteUsb), 0) << log;
  // Each reader lists the bus once, the hub first.
  const std::string listed = "0 vid 1d6b pid 0002 0\n";
  size_t searches = 0;
  for (size_t at = log.find(listed); at != std::string::npos; at = log.find(listed, at + 1)) ++searches;
  EXPECT_EQ(searches, 1u) << log;
}

// A minute of the stream at its own pace (on a board clock ten times faster) with a client
// online: no allocation per block after the first analysis, the error counter back to 0 after
// each burst of faults, and a clean end when the transceiver is unplugged.
TEST_F(NebReader, AMinuteOfStreamWithAClientOnlineAndFaultsOnTheWay) {
  if (UnderEmulation()) GTEST_SKIP() << "the simulated stream cannot keep its real-time rate under emulation";
  struct FastClock {
    FastClock() { SetBoardClockScale(0.1); }
    ~FastClock() { SetBoardClockScale(1.0); }
  } fast;
  AddRadio(PxrNebProductId, false);
  w->Divide = 1;
  ClientOnline();
  std::atomic<bool> draining{true};
  std::atomic<long> received{0};
  std::thread drain([&] {
    uint8_t chunk[16384];
    while (draining.load()) {
      pollfd p{client[1], POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(client[1], chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) received += n;
    }
  });
  uint32_t analysed = FftCalcCount();
  StartReader();
  ASSERT_TRUE(WaitUntil([&] { return FftCalcCount() > analysed; }, 5000));
  CountAllocationsOf(reader.native_handle());
  int64_t start = BoardNowMs();
  uint32_t blocksBefore = NebReadBlocks();
  BoardSleepMs(20000);
  long steadyAllocations = CountedAllocations();
  radio->InjectFaults(UsbTransferStatus::Stall, 4);
  radio->InjectFaults(UsbTransferStatus::Error, 3);
  EXPECT_TRUE(WaitUntil([&] { return NebReadErrCounter() > 0; }, 5000));
  BoardSleepMs(15000);
  EXPECT_EQ(NebReadErrCounter(), 0) << "back to 0 after the stalls";
  radio->InjectFaults(UsbTransferStatus::TimedOut, 6);  // the device falls silent for a while
  BoardSleepMs(60000 - (BoardNowMs() - start));
  EXPECT_EQ(NebReadErrCounter(), 0) << "back to 0 after the time-outs";
  EXPECT_EQ(w->setup->EnableFFT.load(), '1');
  uint32_t blocks = NebReadBlocks() - blocksBefore;
  // About 46.9 blocks a second, less some 4 s of time-outs: a minute's stream, of which a slow
  // host (a sanitizer build) may miss some while no transfer waits.
  EXPECT_GT(blocks + radio->Overruns(), 2000u);
  EXPECT_GT(blocks, 1000u);
  EXPECT_GT(received.load(), static_cast<long>(blocks / 2) * 2 * 526);
  if (steadyAllocations >= 0) {
    EXPECT_EQ(steadyAllocations, 0) << "allocations in 20 s of steady stream";
  }
  std::printf("a minute: %u blocks, %ld bytes of \"SP\" frames, %ld allocations in the steady 20 s, overruns %llu\n",
              blocks, received.load(), steadyAllocations, static_cast<unsigned long long>(radio->Overruns()));
  radio->Unplug();
  EXPECT_TRUE(ReaderEnds());
  ExpectEndedOnFailure();
  draining = false;
  drain.join();
}
