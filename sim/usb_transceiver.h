// The simulated companion transceiver on the USB bus: answers the vendor requests with its serial number, versions and calibration, and streams 32-bit I/Q samples of the synthetic band at 192 kHz in 32 KiB transfers, with faults on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb_device.h"
#include "platform/usb_ids.h"

class SimUsbBus;

// Complex samples a second of the stream, and per full transfer.
constexpr int kUsbSampleRate = 192000;
constexpr int kUsbTransferPairs = 4096;
// Amplitude gain of a tone at a bin's centre in the analysis of the stream (the Blackman-Harris
// window's coherent gain, with the magnitude divided by N/2): a tone of amplitude A shows as
// 20 log10(kUsbToneGain * A) dB.
constexpr double kUsbToneGain = 2.0 * 0.35875;
// The window's equivalent noise bandwidth, in bins.
constexpr double kUsbNoiseBandwidthBins = 2.0044;

// What the transceiver's receiver is tuned to, as the radio's own state says.
struct UsbRadioView {
  long long centreHz = 14070000;
  bool keyed = false;  // its own carrier shows at the centre
  bool lp = false;     // LP switched in: the samples shrink by the LP offset, as the calibration says
};

// Set-up faults: the request or step that fails.
enum class UsbSetupFault { None, OpenRefused, ClaimRefused, SerialFails, CalibrationFails };

// A device model; plugged into a SimUsbBus (AddTransceiver). It streams once its SYN has been
// enabled, into the transfers submitted, one full transfer every 4096 / 192000 s of board time;
// data due while no transfer waits is dropped (Overruns). All methods may be called from any thread.
class UsbTransceiverSim {
 public:
  explicit UsbTransceiverSim(uint16_t product = PxrNebProductId);
  ~UsbTransceiverSim();  // Stop()
  UsbTransceiverSim(const UsbTransceiverSim&) = delete;
  UsbTransceiverSim& operator=(const UsbTransceiverSim&) = delete;

  void Start();  // the stream's thread
  void Stop();   // pending transfers end as NoDevice

  uint16_t Product() const { return product_; }
  void SetKernelDriver(bool active);  // a kernel driver holds interface 0 until detached
  void SetSetupFault(UsbSetupFault fault);
  void SetRadioSource(std::function<UsbRadioView()> source);  // default: 14.070 MHz, receiving
  // Content of the stream: the synthetic band's stations, its noise floor, extra test tones.
  void SetBand(bool on);
  void SetNoise(bool on);
  // A steady tone at offsetHz from the centre with the level it shows in the spectrum, dB.
  void AddTone(double offsetHz, double levelDb);
  void ClearTones();
  // Manual pace: no data flows on its own; DeliverBlocks hands out blocks. Off: the stream's rate.
  void SetManualPace(bool manual);
  // Completes up to n waiting transfers with the next blocks (or their faults); returns how many.
  int DeliverBlocks(int n);

  // Faults of the stream: the next `count` transfers end with `status` (TimedOut: the device is
  // silent and each one ends after its time-out; the others end when their data would have come).
  void InjectFaults(UsbTransferStatus status, int count);
  void Unplug();  // pending transfers end as NoDevice; requests and submissions fail; not listed
  void Plug();    // back on the bus, idle until its SYN is enabled again

  // What the device has seen.
  bool Plugged();
  bool Streaming();         // SYN enabled
  size_t TransfersWaiting();
  uint64_t BlocksSent();    // transfers completed with data
  uint64_t Overruns();      // blocks due while no transfer waited
  std::vector<std::string> Requests();  // "0xA2 0x4028 0x0151 4" per control request

  // The sim's console: "usb unplug", "usb plug", "usb fault timeout|stall|error|overflow N",
  // "usb tone OFFSET_HZ DB", "usb tone off", "usb band on|off", "usb noise on|off", "usb status".
  std::string Command(const std::string& line);

  // The bus's side.
  void AttachBus(SimUsbBus* bus);
  int Open();
  void Close();
  int KernelDriverActive();
  int DetachKernelDriver();
  int ClaimInterface();
  int ReleaseInterface();
  int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
              uint16_t length);
  int Submit(UsbTransfer* transfer);
  int Cancel(UsbTransfer* transfer);

  // The calibration this device reports.
  static constexpr float kGlobalOffset = 2.5f;
  static constexpr float kLpOffset = -6.0f;
  static constexpr float kAttOffset = 10.0f;

 private:
  struct Pending {
    UsbTransfer* transfer;
    int64_t deadlineUs;  // submission plus the transfer's time-out; 0: none
  };
  struct Tone {
    double hz;
    double amplitude;
    double phase;  // carried from block to block, radians
  };
  void Run();
  // With mutex_ held: the head transfer gets the next block or its fault.
  void ServeHeadLocked();
  void TimeOutLocked(int64_t nowUs);
  void FailAllLocked(UsbTransferStatus status);
  void FillBlockLocked(UsbTransfer* transfer);
  void RebuildBandLocked(const UsbRadioView& view);
  UsbRadioView ViewLocked();
  double GaussianLocked();

  const uint16_t product_;
  SimUsbBus* bus_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;  // everything below
  bool running_ = false;
  bool plugged_ = true;
  bool open_ = false;
  bool kernelDriver_ = false;
  bool claimed_ = false;
  bool syn_ = false;
  bool manual_ = false;
  bool band_ = true;
  bool noise_ = true;
  UsbSetupFault setupFault_ = UsbSetupFault::None;
  std::function<UsbRadioView()> radio_;
  std::vector<Pending> pending_;  // oldest first; keeps its room (submissions allocate nothing)
  std::deque<UsbTransferStatus> faults_;
  std::vector<Tone> tones_;
  std::vector<float> bandPeriod_;  // one period (1024 pairs) of the band's stations, I/Q
  long long bandCentreHz_ = -1;
  bool bandKeyed_ = false;
  uint64_t sampleIndex_ = 0;       // pairs streamed so far
  int64_t nextBlockUs_ = 0;
  uint64_t blocks_ = 0;
  uint64_t overruns_ = 0;
  uint32_t noiseState_ = 0x9E3779B9u;
  std::vector<std::string> requests_;
};

// The console lines UsbTransceiverSim::Command takes, for the sim's help.
const char* UsbTransceiverConsoleHelp();
