// The simulated companion transceiver on the USB bus: answers the vendor requests with its serial number, versions and calibration, and streams 32-bit I/Q samples of the synthetic band at 192 kHz in 32 KiB transfers, with faults on demand.
#include "sim/usb_transceiver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/board_clock.h"
#include "platform/thread_name.h"
#include "sim/sim_usb_bus.h"
#include "sim/synthetic_band.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Bit 7 marks an IN endpoint (device to host), here number 6. Submit turns down transfers for
// other endpoints.
constexpr uint8_t kStreamEndpoint = 0x86;
constexpr uint16_t kRequestIndex = 0x0151;
// The band's stations sit on the 187.5 Hz grid of the transceiver's own spectrum around the
// centre: every one repeats after 1024 pairs at 192 kHz.
constexpr int kBandPeriod = 1024;
constexpr double kBandBinHz = 187.5;
// The stream's thread looks at its transfers at least this often (board time).
constexpr int64_t kIdleWakeUs = 5000;
// The log keeps the first 256 requests and ignores later ones, which bounds its memory in a long
// run.
constexpr size_t kRequestLog = 256;
constexpr char kSerial[] = "NEB0SIM00042";

// Board time of block `index` after the stream's start: 4096 pairs at 192 kHz each.
int64_t BlockOffsetUs(uint64_t index) { return static_cast<int64_t>(index * 64000 / 3); }

// Inverts the level formula given at kUsbToneGain: 0 dB gives 1 / 0.7175, about 1.39, and -20 dB a
// tenth of that.
double AmplitudeFor(double levelDb) { return std::pow(10.0, levelDb / 20.0) / kUsbToneGain; }

// Writes the float's bit pattern lowest byte first, whatever the host's byte order: 2.5 is
// 0x40200000 and goes out as 00 00 20 40.
void PutFloat(unsigned char* data, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The result says whether the word was understood; the setting itself goes to on, which keeps its
// value when the word is unknown.
bool ParseOnOff(const std::string& word, bool* on) {
  if (word == "on" || word == "1") return (*on = true, true);
  if (word == "off" || word == "0") return (*on = false, true);
  return false;
}

}  // namespace

UsbTransceiverSim::UsbTransceiverSim(uint16_t product) : product_(product) { pending_.reserve(16); }

UsbTransceiverSim::~UsbTransceiverSim() { Stop(); }

// A second call while running does nothing. The new thread waits in Run for mutex_ until this
// method has returned.
void UsbTransceiverSim::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void UsbTransceiverSim::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    FailAllLocked(UsbTransferStatus::NoDevice);
  }
  // Joined with mutex_ released: Run needs the lock once more to see running_ false and leave its
  // loop, so joining under it would deadlock.
  if (thread_.joinable()) thread_.join();
}

void UsbTransceiverSim::SetKernelDriver(bool active) {
  std::lock_guard<std::mutex> lock(mutex_);
  kernelDriver_ = active;
}

void UsbTransceiverSim::SetSetupFault(UsbSetupFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  setupFault_ = fault;
}

void UsbTransceiverSim::SetRadioSource(std::function<UsbRadioView()> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  radio_ = std::move(source);
}

void UsbTransceiverSim::SetBand(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  band_ = on;
  // No longer matches the centre in use, so FillBlockLocked rebuilds the stored period at the next
  // block. The noise switch needs no such step, as its level is worked out per block.
  bandCentreHz_ = -1;
}

void UsbTransceiverSim::SetNoise(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  noise_ = on;
}

void UsbTransceiverSim::AddTone(double offsetHz, double levelDb) {
  std::lock_guard<std::mutex> lock(mutex_);
  tones_.push_back(Tone{offsetHz, AmplitudeFor(levelDb), 0.0});
}

void UsbTransceiverSim::ClearTones() {
  std::lock_guard<std::mutex> lock(mutex_);
  tones_.clear();
}

void UsbTransceiverSim::SetManualPace(bool manual) {
  std::lock_guard<std::mutex> lock(mutex_);
  manual_ = manual;
  // The schedule restarts one block from now, so time spent at manual pace is not counted as
  // blocks overdue.
  nextBlockUs_ = BoardNowUs() + BlockOffsetUs(1);
}

// Serves transfers whether or not SYN is enabled, and stops early when the queue runs empty. A
// queued TimedOut fault ends its transfer at once here, without waiting for the deadline.
int UsbTransceiverSim::DeliverBlocks(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  int done = 0;
  while (done < n && !pending_.empty() && plugged_) {
    ServeHeadLocked();
    ++done;
  }
  return done;
}

void UsbTransceiverSim::InjectFaults(UsbTransferStatus status, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count; ++i) faults_.push_back(status);
}

// open_ and claimed_ keep their values until Plug clears them; meanwhile the plugged_ test comes
// first in the device calls, so they report NoDevice.
void UsbTransceiverSim::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  plugged_ = false;
  syn_ = false;
  FailAllLocked(UsbTransferStatus::NoDevice);
}

// The host has to open, claim and enable SYN again after this. The kernel driver flag and any
// queued faults carry over.
void UsbTransceiverSim::Plug() {
  std::lock_guard<std::mutex> lock(mutex_);
  plugged_ = true;
  open_ = false;
  claimed_ = false;
  syn_ = false;
}

bool UsbTransceiverSim::Plugged() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugged_;
}

bool UsbTransceiverSim::Streaming() {
  std::lock_guard<std::mutex> lock(mutex_);
  return syn_;
}

size_t UsbTransceiverSim::TransfersWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

uint64_t UsbTransceiverSim::BlocksSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_;
}

uint64_t UsbTransceiverSim::Overruns() {
  std::lock_guard<std::mutex> lock(mutex_);
  return overruns_;
}

std::vector<std::string> UsbTransceiverSim::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void UsbTransceiverSim::AttachBus(SimUsbBus* bus) {
  std::lock_guard<std::mutex> lock(mutex_);
  bus_ = bus;
}

int UsbTransceiverSim::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return kUsbErrorNoDevice;
  if (setupFault_ == UsbSetupFault::OpenRefused) return kUsbErrorAccess;
  if (open_) return kUsbErrorBusy;
  open_ = true;
  return kUsbSuccess;
}

// Also drops the claim and stops the stream, so reopening alone brings no data.
void UsbTransceiverSim::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
  claimed_ = false;
  syn_ = false;
  FailAllLocked(UsbTransferStatus::NoDevice);
}

int UsbTransceiverSim::KernelDriverActive() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return kUsbErrorNoDevice;
  return kernelDriver_ ? 1 : 0;
}

int UsbTransceiverSim::DetachKernelDriver() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return kUsbErrorNoDevice;
  if (!kernelDriver_) return kUsbErrorNotFound;
  kernelDriver_ = false;
  return kUsbSuccess;
}

// A kernel driver still attached makes this busy, so DetachKernelDriver has to come first. Submit
// and the SYN request both depend on the claim made here.
int UsbTransceiverSim::ClaimInterface() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return kUsbErrorNoDevice;
  if (kernelDriver_ || setupFault_ == UsbSetupFault::ClaimRefused) return kUsbErrorBusy;
  claimed_ = true;
  return kUsbSuccess;
}

int UsbTransceiverSim::ReleaseInterface() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return kUsbErrorNoDevice;
  claimed_ = false;
  return kUsbSuccess;
}

int UsbTransceiverSim::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               unsigned char* data, uint16_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return kUsbErrorNoDevice;
  // Logged before the request is checked, so refused requests appear too; those made while
  // unplugged do not.
  if (requests_.size() < kRequestLog) {
    char text[48];
    snprintf(text, sizeof text, "0x%02X 0x%04X 0x%04X %u", request, value, index, length);
    requests_.emplace_back(text);
  }
  if (requestType != kUsbVendorIn) return kUsbErrorPipe;
  // Copies no more than the caller's length and returns the count moved: the 32-byte serial answer
  // asked for with length 8 yields its first 8 bytes.
  auto answer = [&](const unsigned char* bytes, int n) {
    int moved = std::min<int>(n, length);
    std::memcpy(data, bytes, static_cast<size_t>(moved));
    return moved;
  };
  if (request == 0xFF && value == 0 && index == 0) {
    const unsigned char version[2] = {2, 1};
    return answer(version, 2);
  }
  if (request == 0xA2 && index == kRequestIndex) {
    unsigned char bytes[32] = {};
    switch (value) {
      case 0x404C:
        bytes[0] = 1;
        bytes[1] = 3;
        return answer(bytes, 2);
      case 0x4000:
        if (setupFault_ == UsbSetupFault::SerialFails) return kUsbErrorPipe;
        // Copies 12 characters and the terminator; the zeroed array pads the answer to 32 bytes.
        std::memcpy(bytes, kSerial, sizeof kSerial);
        return answer(bytes, 32);
      case 0x4028:
      case 0x402C:
      case 0x4030:
        if (setupFault_ == UsbSetupFault::CalibrationFails) return kUsbErrorPipe;
        PutFloat(bytes, value == 0x4028 ? kGlobalOffset : value == 0x402C ? kLpOffset : kAttOffset);
        return answer(bytes, 4);
      default:
        return kUsbErrorPipe;
    }
  }
  if (request == 0xE1 && (index == 0xE900 || index == 0xE800) && length >= 1) {
    // Stop FIFO, Init FIFO, Enable SYN: the stream flows once SYN is enabled on a claimed device.
    if (index == 0xE900) {
      // Any value but 1 stops the stream, as does enabling it on an unclaimed device, though the
      // request itself still succeeds. The first block falls due one block time later, 21333 us,
      // not at once.
      syn_ = value == 1 && claimed_;
      if (syn_) nextBlockUs_ = BoardNowUs() + BlockOffsetUs(1);
    }
    // The answer is the high byte of the index: 0xE9 or 0xE8.
    data[0] = static_cast<unsigned char>(index >> 8);
    return 1;
  }
  return kUsbErrorPipe;
}

// Needs a claimed interface but not an enabled SYN, so transfers can be queued before the stream
// starts. The pointer is kept until the transfer completes, so the transfer must stay alive until
// then.
int UsbTransceiverSim::Submit(UsbTransfer* transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_) return kUsbErrorNoDevice;
  if (!claimed_) return kUsbErrorIo;
  if (transfer->endpoint != kStreamEndpoint) return kUsbErrorNotFound;
  // Widened to 64 bits before the multiplication. A 100 ms time-out submitted at 5000000 us
  // expires at 5100000; a zero time-out stays 0, which the checks read as no deadline.
  int64_t deadline = transfer->timeoutMs == 0 ? 0 : BoardNowUs() + int64_t{transfer->timeoutMs} * 1000;
  pending_.push_back(Pending{transfer, deadline});
  return kUsbSuccess;
}

int UsbTransceiverSim::Cancel(UsbTransfer* transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.transfer == transfer; });
  // A transfer that has already completed has left the queue, so it cannot be completed a second
  // time as cancelled.
  if (it == pending_.end()) return kUsbErrorNotFound;
  pending_.erase(it);
  if (bus_ != nullptr) bus_->Complete(transfer, UsbTransferStatus::Cancelled, 0);
  return kUsbSuccess;
}

// Each pass expires old transfers, serves the blocks that have fallen due, then sleeps until the
// next event. The lock is held throughout except during the sleep.
void UsbTransceiverSim::Run() {
  NameThisThread("sim-usb");
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    int64_t now = BoardNowUs();
    TimeOutLocked(now);
    int64_t wake = now + kIdleWakeUs;
    if (syn_ && !manual_ && plugged_) {
      // A stream that has fallen far behind (a busy host, a scaled clock) starts again from now
      // rather than bursting.
      if (now - nextBlockUs_ > 1000000) nextBlockUs_ = now;
      // A late wake serves several blocks in one pass: 50000 us past the due time gives three, due
      // at 0, 21333 and 42666 us.
      while (now >= nextBlockUs_) {
        // With a time-out fault in front the device plays dead: block times pass without serving
        // anything or counting an overrun, until TimeOutLocked expires a transfer and removes the
        // fault.
        bool silent = !faults_.empty() && faults_.front() == UsbTransferStatus::TimedOut;
        if (!silent) {
          if (pending_.empty()) {
            ++overruns_;
            // The lost block still moves the sample position on by its 4096 pairs.
            sampleIndex_ += kUsbTransferPairs;
          } else {
            ServeHeadLocked();
          }
        }
        // Stepped from the planned time rather than from now, so that late wakes do not slow the
        // average rate.
        nextBlockUs_ += BlockOffsetUs(1);
      }
      wake = std::min(wake, nextBlockUs_);
    }
    // Deadlines count even while the stream is idle, so a transfer with no data coming still ends
    // on time.
    for (const Pending& p : pending_)
      if (p.deadlineUs > 0) wake = std::min(wake, p.deadlineUs);
    // Released for the sleep so that submissions and requests get in. They do not wake this
    // thread; it notices them at its next pass, at most 5 ms of board time later.
    lock.unlock();
    BoardSleepUntilUs(wake);
    lock.lock();
  }
}

void UsbTransceiverSim::ServeHeadLocked() {
  // A copy, because the erase below would invalidate a reference to the front element.
  Pending head = pending_.front();
  pending_.erase(pending_.begin());
  UsbTransferStatus status = UsbTransferStatus::Completed;
  // One queued fault is used up per transfer. A faulted transfer gets no samples, does not advance
  // the sample position and is not counted in blocks_.
  if (!faults_.empty()) {
    status = faults_.front();
    faults_.pop_front();
  }
  if (status == UsbTransferStatus::Completed) {
    FillBlockLocked(head.transfer);
    ++blocks_;
    // Reports at most 32768 bytes (4096 pairs of 8), even when the transfer's buffer is larger.
    bus_->Complete(head.transfer, status, std::min(head.transfer->length, kUsbTransferPairs * 8));
  } else {
    bus_->Complete(head.transfer, status, 0);
  }
}

void UsbTransceiverSim::TimeOutLocked(int64_t nowUs) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->deadlineUs > 0 && nowUs >= it->deadlineUs) {
      // Each expired transfer uses up one time-out fault, so N injected faults silence the device
      // for N transfers. Without this the stream would never resume.
      if (!faults_.empty() && faults_.front() == UsbTransferStatus::TimedOut) faults_.pop_front();
      bus_->Complete(it->transfer, UsbTransferStatus::TimedOut, 0);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

// Queued faults are left alone and apply to transfers submitted later.
void UsbTransceiverSim::FailAllLocked(UsbTransferStatus status) {
  for (const Pending& p : pending_) bus_->Complete(p.transfer, status, 0);
  pending_.clear();
}

// The source runs with mutex_ held, so it must not call back into this object: the mutex is not
// recursive.
UsbRadioView UsbTransceiverSim::ViewLocked() { return radio_ ? radio_() : UsbRadioView{}; }

// Renders one period for the given tuning, so that streaming only has to look samples up instead
// of summing every station for each one. The centre and keying are stored first, as
// FillBlockLocked compares against them.
void UsbTransceiverSim::RebuildBandLocked(const UsbRadioView& view) {
  bandCentreHz_ = view.centreHz;
  bandKeyed_ = view.keyed;
  bandPeriod_.assign(2 * kBandPeriod, 0.0f);
  std::vector<double> sum(2 * kBandPeriod, 0.0);
  auto addTone = [&](int k, double amplitude) {
    // Neighbouring carriers a quarter turn apart: in the 2048-point analysis their leakage
    // into each other's bins cancels, so that a station reads its level across its width.
    double phase = k * kPi / 2;
    for (int s = 0; s < kBandPeriod; ++s) {
      // Makes k whole turns in 1024 pairs, so the period joins its own start without a jump. k =
      // 10 lies 1875 Hz above the centre; a negative k turns the other way and lies below.
      double angle = 2.0 * kPi * k * s / kBandPeriod + phase;
      sum[2 * s] += amplitude * std::cos(angle);
      sum[2 * s + 1] += amplitude * std::sin(angle);
    }
  };
  if (band_) {
    // Covers -512 to 511 grid steps, which is -96000 to +95812.5 Hz: the whole width of a 192 kHz
    // complex stream.
    for (int k = -kBandPeriod / 2; k < kBandPeriod / 2; ++k) {
      BandStation station;
      if (BandBinShowsStation(static_cast<double>(view.centreHz) + k * kBandBinHz, kBandBinHz, &station))
        addTone(k, AmplitudeFor(station.levelDb));
    }
  }
  // Outside the band_ test, so the own carrier shows even with the stations switched off.
  if (view.keyed) addTone(0, AmplitudeFor(kBandOwnCarrierDb));
  for (size_t i = 0; i < sum.size(); ++i) bandPeriod_[i] = static_cast<float>(sum[i]);
}

// Box-Muller: two uniform numbers from a 32-bit xorshift generator become one normal value of
// variance 1. The fixed seed gives the same number sequence in every run.
double UsbTransceiverSim::GaussianLocked() {
  auto uniform = [this] {
    uint32_t x = noiseState_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Xorshift can never leave zero, so that state is replaced by the seed.
    noiseState_ = x != 0 ? x : 0x9E3779B9u;
    // Adding 1 keeps the result above zero, where the logarithm below would be infinite.
    return (static_cast<double>(noiseState_) + 1.0) / 4294967297.0;  // (0, 1)
  };
  double u1 = uniform();
  double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

void UsbTransceiverSim::FillBlockLocked(UsbTransfer* transfer) {
  UsbRadioView view = ViewLocked();
  // Tuning and keying are looked at once per block, so a change shows from the next block on.
  if (view.centreHz != bandCentreHz_ || view.keyed != bandKeyed_) RebuildBandLocked(view);
  // The samples carry the calibration's scale: full scale is 10^((21.4 - global + LP) / 20).
  double lp = view.lp ? kLpOffset : 0.0;
  double fullScale = std::pow(10.0, (21.4 - kGlobalOffset + lp) / 20.0);
  // Without LP full scale is 10^0.945, about 8.81, so an amplitude of 1 becomes roughly 244
  // million counts.
  double toCounts = 2147483648.0 / fullScale;
  // The noise floor: kBandNoiseFloorDb as the median of the 2048-point analysis, whose bins are
  // 93.75 Hz apart with an equivalent bandwidth near the 187.5 Hz of the floor's definition. The
  // median of an exponential power lies ln 2 below its mean; the spectrum's bytes truncate
  // toward zero, so the floor sits half a dB below the level it should read.
  double medianPower = std::pow(10.0, (kBandNoiseFloorDb - 0.5) / 10.0);
  double meanPower = medianPower / std::log(2.0);
  double sigma = noise_ ? std::sqrt(meanPower * 2048.0 / (kUsbToneGain * kUsbToneGain * kUsbNoiseBandwidthBins) / 2.0)
                        : 0.0;
  // A pair takes 8 bytes, so a short transfer gets fewer pairs, and the next block continues
  // exactly where it ended.
  int pairs = std::min(transfer->length / 8, kUsbTransferPairs);
  // Whole turns are dropped, which leaves the tone unchanged but keeps the phase small enough to
  // stay precise in a long run.
  for (Tone& tone : tones_) tone.phase = std::fmod(tone.phase, 2.0 * kPi);
  for (int j = 0; j < pairs; ++j) {
    uint64_t s = sampleIndex_ + static_cast<uint64_t>(j);
    size_t b = static_cast<size_t>(s % kBandPeriod) * 2;
    double i = bandPeriod_[b];
    double q = bandPeriod_[b + 1];
    for (const Tone& tone : tones_) {
      double angle = tone.phase + 2.0 * kPi * tone.hz * j / kUsbSampleRate;
      i += tone.amplitude * std::cos(angle);
      q += tone.amplitude * std::sin(angle);
    }
    if (sigma > 0.0) {
      i += sigma * GaussianLocked();
      q += sigma * GaussianLocked();
    }
    int32_t counts[2];
    double parts[2] = {i * toCounts, q * toCounts};
    for (int c = 0; c < 2; ++c)
      counts[c] = static_cast<int32_t>(std::clamp(std::lround(parts[c]), -2147483647L - 1, 2147483647L));
    for (int c = 0; c < 2; ++c) {
      auto u = static_cast<uint32_t>(counts[c]);
      unsigned char* out = transfer->buffer + 8 * j + 4 * c;
      for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(u >> (8 * k));
    }
  }
  // Keeps a tone continuous across blocks: at 1000 Hz a full block is 21.33 turns, so the next one
  // starts a third of a turn further on.
  for (Tone& tone : tones_) tone.phase += 2.0 * kPi * tone.hz * pairs / kUsbSampleRate;
  sampleIndex_ += static_cast<uint64_t>(pairs);
}

// The first word is skipped unchecked, and an empty answer means the command was carried out. The
// methods called here lock mutex_ themselves, so it must not be held on entry.
std::string UsbTransceiverSim::Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, what, arg;
  in >> verb >> what;
  if (what == "unplug") {
    Unplug();
    return "";
  }
  if (what == "plug") {
    Plug();
    return "";
  }
  if (what == "status") {
    std::ostringstream out;
    // Each figure takes the lock separately, so the line may mix values from slightly different
    // moments.
    out << "usb: " << (Plugged() ? "plugged" : "unplugged") << ", " << (Streaming() ? "streaming" : "idle")
        << ", blocks " << BlocksSent() << ", overruns " << Overruns() << ", transfers waiting " << TransfersWaiting()
        << "\n";
    return out.str();
  }
  if (what == "fault") {
    int count = 1;
    in >> arg >> count;
    UsbTransferStatus status;
    if (arg == "timeout") {
      status = UsbTransferStatus::TimedOut;
    } else if (arg == "stall") {
      status = UsbTransferStatus::Stall;
    } else if (arg == "error") {
      status = UsbTransferStatus::Error;
    } else if (arg == "overflow") {
      status = UsbTransferStatus::Overflow;
    } else {
      return "error: usb fault timeout|stall|error|overflow [N]\n";
    }
    // A missing count stays at 1, and a zero, negative or unreadable one is raised to 1.
    InjectFaults(status, std::max(count, 1));
    return "";
  }
  if (what == "tone") {
    // Read as a word first, since it may be "off" as well as a number.
    std::string first;
    in >> first;
    if (first == "off") {
      ClearTones();
      return "";
    }
    double offset = 0.0, level = 0.0;
    std::istringstream numbers(first);
    if (!(numbers >> offset) || !(in >> level)) return "error: usb tone OFFSET_HZ DB | usb tone off\n";
    AddTone(offset, level);
    return "";
  }
  bool on = false;
  // A missing or unknown setting fails this test and falls through to the general error below,
  // changing nothing.
  if ((what == "band" || what == "noise") && in >> arg && ParseOnOff(arg, &on)) {
    if (what == "band") {
      SetBand(on);
    } else {
      SetNoise(on);
    }
    return "";
  }
  return "error: unknown usb command (help lists them)\n";
}

const char* UsbTransceiverConsoleHelp() {
  return "USB transceiver:\n"
         "usb status                      the USB stream: plugged, streaming, blocks, overruns\n"
         "usb unplug | usb plug           pull the transceiver's USB cable, put it back\n"
         "usb fault timeout|stall|error|overflow [N]\n"
         "                                the next N transfers time out (a silent device), stall, fail\n"
         "usb tone OFFSET_HZ DB           a steady tone at the offset from the centre, at that level\n"
         "usb tone off                    no test tones\n"
         "usb band on|off, usb noise on|off  the synthetic band's stations, its noise floor\n";
}
