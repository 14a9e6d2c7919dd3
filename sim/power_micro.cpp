// The simulated power micro-controller: answers the clocked two-wire link on GPIO 4 and 6 of the GPIO model with its firmware version, supply readings and status, keeps the remote/local mode and switches the board off.
#include "sim/power_micro.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/amp_physics.h"

namespace {

constexpr int kDataPin = 4;
constexpr int kClockPin = 6;

// Polls are recorded in received_ but kept out of requests_, so that they do not crowd out the
// other commands.
bool IsPoll(uint8_t command) { return command >= 0xD0 && command <= 0xD5; }

}  // namespace

// Any wattage but 120 counts as 60. The other values are computed from modelWatts_, so that member
// must be declared ahead of them.
PowerMicroSim::PowerMicroSim(GpioModel* gpio, int modelWatts)
    : gpio_(gpio),
      modelWatts_(modelWatts == 120 ? 120 : 60),
      gain_(modelWatts_ == 120 ? 348.0 : 118.0),
      ampSupplyVolts_(ModelOf(modelWatts_).supplyVolts),
      ampSourceOhms_(modelWatts_ == 120 ? 0.20 : 0.05) {
  // The listener holds a bare pointer to this object, which must therefore live as long as the
  // model reports events.
  gpio_->AddListener([this](const GpioEvent& event) { OnWrite(event); });
}

void PowerMicroSim::SetLoadSource(LoadSource source) {
  std::lock_guard<std::mutex> lock(mutex_);
  load_ = std::move(source);
}

void PowerMicroSim::SetPowerOff(PowerOff action) {
  std::lock_guard<std::mutex> lock(mutex_);
  powerOff_ = std::move(action);
}

void PowerMicroSim::SetFirmwareVersion(int version) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The version travels in the eight value bits of an answer.
  version_ = std::clamp(version, 0, 255);
}

void PowerMicroSim::SetRemote(bool remote) {
  std::lock_guard<std::mutex> lock(mutex_);
  remote_ = remote;
}

bool PowerMicroSim::Remote() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_;
}

void PowerMicroSim::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

// The inverse of Volts, rounded and limited to one byte. With gain 118, 12.05 V gives 142.04, so
// 142; with gain 348 it gives 48.
int PowerMicroSim::RawOf(double volts) const {
  long raw = std::lround(volts * 255 * 18 / (3.3 * gain_));
  return static_cast<int>(std::clamp(raw, 0L, 255L));
}

double PowerMicroSim::Volts(int raw) const { return (raw & 0xFF) * 3.3 * gain_ / 255 / 18; }

// Called with mutex_ held, so the load source must not call back into a method that locks it. No
// source, or a current that is not above 0, counts as 0 A.
double PowerMicroSim::DrainAmps() {
  double amps = load_ ? load_() : 0;
  return amps > 0 ? amps : 0;
}

// The Locked forms are for callers that already hold mutex_, which is not recursive. Each supply
// sags with the load: at 20 A this one falls from 12.05 to 11.85 V.
int PowerMicroSim::RawV12Locked() { return RawOf(12.05 - 0.01 * DrainAmps()); }
int PowerMicroSim::RawV15Locked() { return RawOf(15.10 - 0.015 * DrainAmps()); }
int PowerMicroSim::RawVampLocked() { return RawOf(ampSupplyVolts_ - ampSourceOhms_ * DrainAmps()); }

int PowerMicroSim::RawV12() {
  std::lock_guard<std::mutex> lock(mutex_);
  return RawV12Locked();
}

int PowerMicroSim::RawV15() {
  std::lock_guard<std::mutex> lock(mutex_);
  return RawV15Locked();
}

int PowerMicroSim::RawVamp() {
  std::lock_guard<std::mutex> lock(mutex_);
  return RawVampLocked();
}

uint8_t PowerMicroSim::Status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_ ? 1 : 0;
}

std::vector<uint8_t> PowerMicroSim::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<uint8_t>(received_.begin(), received_.end());
}

std::vector<uint8_t> PowerMicroSim::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<uint8_t>(requests_.begin(), requests_.end());
}

void PowerMicroSim::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  requests_.clear();
}

int PowerMicroSim::PowerOffs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return powerOffs_;
}

// Runs with mutex_ held when the eighth bit is in, and prepares the whole answer before its first
// bit is asked for.
void PowerMicroSim::CommandReceived(uint8_t command) {
  received_.push_back(command);
  if (received_.size() > kKept) received_.pop_front();
  if (!IsPoll(command)) {
    requests_.push_back(command);
    if (requests_.size() > kKept) requests_.pop_front();
  }
  // The mode changes before the answer is built. Both commands have 5 in their low three bits, so
  // they are answered with the new mode.
  if (command == 0x95) remote_ = true;
  if (command == 0xA5) remote_ = false;
  int value = 0;
  switch (command & 7) {
    case 0:
      value = version_;
      break;
    case 1:
      value = RawV12Locked();
      break;
    case 2:
      value = RawV15Locked();
      break;
    case 3:
      value = RawVampLocked();
      break;
    case 5:
      value = remote_ ? 1 : 0;
      break;
    default:
      break;
  }
  // Twelve bits: the command's low four, then the value. 0xD1 with a reading of 142 (0x8E) gives
  // 0x18E.
  answer_ = static_cast<uint16_t>(((command & 0x0F) << 8) | (value & 0xFF));
}

void PowerMicroSim::OnWrite(const GpioEvent& event) {
  // The power-off action is copied under the lock and called after it, so it may use this object's
  // methods without a deadlock.
  PowerOff cut;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int clock = static_cast<int>((event.levels >> kClockPin) & 1);
    int previous = clock_;
    clock_ = clock;
    // Writes that leave the clock as it was, such as a change of the data pin, carry no bit.
    if (clock == previous) return;

    if (clock == 0) {
      // A command or an answer left half-way long ago: start again with this edge.
      if ((phase_ != Phase::Command || bits_ != 0) && event.us - lastEdgeUs_ > kResyncUs) {
        if (driving_) gpio_->DriveInput(kDataPin, -1);
        driving_ = false;
        phase_ = Phase::Command;
        bits_ = 0;
      }
      // Only falling edges are timed, so the resync gap runs from one falling edge to the next.
      lastEdgeUs_ = event.us;
      if (phase_ == Phase::Command) {
        // The most significant bit comes first. Eight shifts push out the whole previous command,
        // so command_ needs no clearing.
        command_ = static_cast<uint8_t>((command_ << 1) | ((event.levels >> kDataPin) & 1));
        if (++bits_ == 8) {
          CommandReceived(command_);
          phase_ = Phase::Answer;
          bits_ = 0;
        }
      } else {
        // While silent the bits are still counted, so the link returns to the command phase after
        // the same twelve clocks.
        if (!silent_) {
          // The highest bit goes first: bits_ 0 sends bit 11 and bits_ 11 sends bit 0.
          gpio_->DriveInput(kDataPin, (answer_ >> (11 - bits_)) & 1);
          driving_ = true;
        }
        ++bits_;
      }
      return;
    }

    // Rising edge: after the last bit of the answer the line is let go.
    if (phase_ == Phase::Answer && bits_ == 12) {
      if (driving_) gpio_->DriveInput(kDataPin, -1);
      driving_ = false;
      phase_ = Phase::Command;
      bits_ = 0;
      // The board goes off after the full answer has been clocked out; an exchange abandoned
      // before that does not switch it off.
      if (command_ == 0x85) {
        ++powerOffs_;
        cut = powerOff_;
      }
    }
  }
  if (cut) cut();
}

std::string PowerMicroSim::Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, what, arg;
  in >> verb >> what >> arg;
  std::lock_guard<std::mutex> lock(mutex_);
  if (what.empty()) {
    // The volts printed are converted back from the raw readings, so they show the same rounding
    // as a controller's: 12.05 V at gain 118 reads as 142, or 12.0 V.
    int v12 = RawV12Locked(), v15 = RawV15Locked(), vamp = RawVampLocked();
    char text[200];
    snprintf(text, sizeof text,
             "tiny: firmware %d, %s, 12 V %.1f V (%d), 15 V %.1f V (%d), amplifier %.1f V (%d), commands", version_,
             remote_ ? "remote" : "local", Volts(v12), v12, Volts(v15), v15, Volts(vamp), vamp);
    std::string out = text;
    for (uint8_t c : requests_) {
      // Exactly a space, two digits and the terminating zero.
      char hex[4];
      snprintf(hex, sizeof hex, " %02X", c);
      out += hex;
    }
    if (requests_.empty()) out += " none";
    return out + "\n";
  }
  if (what == "version") {
    char* end = nullptr;
    long v = strtol(arg.c_str(), &end, 10);
    // A number too large for long comes back as the largest long, so the range test refuses it as
    // well.
    if (arg.empty() || *end != '\0' || v < 0 || v > 255) return "error: tiny version takes a number 0..255\n";
    version_ = static_cast<int>(v);
    return "tiny: firmware " + std::to_string(version_) + "\n";
  }
  if (what == "remote" || what == "local") {
    // Sets the same flag as commands 0x95 and 0xA5, but leaves no entry in the record.
    remote_ = what == "remote";
    return "tiny: " + what + "\n";
  }
  if (what == "silent" && (arg == "on" || arg == "off")) {
    silent_ = arg == "on";
    return "tiny: silent " + arg + "\n";
  }
  return "error: tiny, tiny version N, tiny remote|local or tiny silent on|off\n";
}

const char* PowerMicroConsoleHelp() {
  return "Power micro-controller (on GPIO 4 and 6):\n"
         "tiny                            its state and the commands it received, its polls aside\n"
         "tiny version N                  its firmware version (9)\n"
         "tiny remote|local               the mode it keeps\n"
         "tiny silent on|off              it answers nothing (off)\n";
}
