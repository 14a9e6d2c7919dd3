// The simulated power micro-controller: answers the clocked two-wire link on GPIO 4 and 6 of the GPIO model with its firmware version, supply readings and status, keeps the remote/local mode and switches the board off.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/gpio_model.h"

// The micro listens to every register write of the controller and follows the clock line it
// sees on the model: on each falling edge of GPIO 6 it samples GPIO 4, eight bits, most
// significant first; on the next twelve falling edges it drives its answer on GPIO 4 (which the
// controller has turned to an input by then), most significant first, and lets the line go at
// the rising edge after the last one. A command left half-way (the clock high for more than
// kResyncUs of board time) is dropped, so the micro finds the start of the next one.
//
// The twelve-bit answer carries the command's low four bits above the eight bits of the value:
//   low bits 0 (0xB0, 0xD0)  firmware version
//   low bits 1 (0xD1)        12 V supply, raw
//   low bits 2 (0xD2)        15 V supply, raw
//   low bits 3 (0xD3)        amplifier supply, raw
//   low bits 5 (0xD5 and the commands 0x85, 0x95, 0xA5, 0xB5, 0xC5)  status: bit 0 remote mode
//   others                   0
// 0x95 sets remote mode and 0xA5 local mode before the answer; 0x85 switches the supplies off
// once its answer is out. A raw supply reading is the supply's volts through the board's
// divider, 8 bits: volts x 255 x 18 / (3.3 x G), G 348 on the 120 W board and 118 on the 60 W
// one (the controller's conversion inverts it). The amplifier supply is that of the amplifier
// model, less the drop of its drain current across the supply's source resistance; the 12 V and
// 15 V regulators sag slightly with it too.
class PowerMicroSim {
 public:
  static constexpr int64_t kResyncUs = 250000;

  // Attaches itself to the model's writes. modelWatts is 60 or 120 (the board's divider and
  // the amplifier supply). The micro must outlive the controller's writes to the model.
  explicit PowerMicroSim(GpioModel* gpio, int modelWatts = 60);
  PowerMicroSim(const PowerMicroSim&) = delete;
  PowerMicroSim& operator=(const PowerMicroSim&) = delete;

  // The amplifier's drain current in amperes now (nothing: 0 A), asked once per answer.
  using LoadSource = std::function<double()>;
  void SetLoadSource(LoadSource source);
  // What cutting the supplies does: the simulated board ends the controller like a power cut.
  // Called on the controller's writing thread once the answer to 0x85 is out.
  using PowerOff = std::function<void()>;
  void SetPowerOff(PowerOff action);

  void SetFirmwareVersion(int version);  // 9 at the start
  void SetRemote(bool remote);           // the mode it keeps (local at the start)
  bool Remote();
  // A micro that answers nothing: GPIO 4 stays undriven during the answer.
  void SetSilent(bool silent);

  // The raw readings and the status it would answer now.
  int RawV12();
  int RawV15();
  int RawVamp();
  uint8_t Status();
  // Volts of a raw reading, through this board's divider.
  double Volts(int raw) const;

  // The commands received, oldest first (the last kKept); and those among them that are not
  // the readings' polls 0xD0..0xD5 (the last kKept as well).
  static constexpr size_t kKept = 512;
  std::vector<uint8_t> Received();
  std::vector<uint8_t> Requests();
  void ClearReceived();
  int PowerOffs();  // 0x85 commands carried out

  // The console's lines for the micro: "tiny" (its state and the commands received other than
  // the readings' polls), "tiny version N", "tiny remote", "tiny local", "tiny silent on|off".
  // Returns what to show; a line that starts with "error: " when the line cannot be done.
  std::string Command(const std::string& line);

 private:
  enum class Phase { Command, Answer };

  void OnWrite(const GpioEvent& event);
  void CommandReceived(uint8_t command);  // with mutex_ held: mode changes and the answer
  int RawOf(double volts) const;
  double DrainAmps();                     // with mutex_ held
  int RawV12Locked();
  int RawV15Locked();
  int RawVampLocked();

  GpioModel* const gpio_;
  const int modelWatts_;
  const double gain_;
  const double ampSupplyVolts_;
  const double ampSourceOhms_;

  std::mutex mutex_;  // everything below
  LoadSource load_;
  PowerOff powerOff_;
  int version_ = 9;
  bool remote_ = false;
  bool silent_ = false;
  int clock_ = 0;          // clock level seen at the last write
  int64_t lastEdgeUs_ = 0; // board time of the last falling edge
  Phase phase_ = Phase::Command;
  int bits_ = 0;           // bits of the command, or of the answer, so far
  uint8_t command_ = 0;
  uint16_t answer_ = 0;
  bool driving_ = false;
  std::deque<uint8_t> received_;
  std::deque<uint8_t> requests_;
  int powerOffs_ = 0;
};

// The console lines PowerMicroSim::Command takes, for the sim's help.
const char* PowerMicroConsoleHelp();
