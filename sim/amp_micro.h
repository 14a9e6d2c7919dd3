// The simulated amplifier micro-controller: answers the framed serial protocol on a pseudo-terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/amp_physics.h"
#include "sim/pty_line.h"
#include "sim/tuner_physics.h"

// A deliberate misbehaviour of the micro for the next commands (see AmpMicroSim::InjectFault).
enum class AmpFault { NoReply, LateReply, BadCrc, RefusedQuestion, RefusedBang, RefusedAmpersand, Garbage, LowerCaseCrc };

// Raw values the status reply reports when they are set by hand (SetMeasurements) instead of
// coming from the physics.
struct AmpMeasurements {
  int stateBits0 = 0;  // extra bits OR-ed into ampState0 (the attenuator pad bits 2-3 come from the relays)
  int stateBits1 = 0;  // ampState1 bits besides bit 3 (bypass, from the relay), e.g. bit 0 transmitting
  int adcIn = 0, adcFwd = 0, adcRefl = 0, current = 0, temp1 = 2000, temp2 = 2000, peak = 0;
  int alarmBits = 0;  // ampState2 (0..255)
  int state3 = 0;     // ampState3 (0..15)
};

// The relays and settings the micro keeps, with their values at power-on (and after MR1, the
// restart command).
struct AmpMicroState {
  int filterMask = 0;                          // from SF (the two hex digits after "SF30000")
  int attenuatorStep = 0;                      // 0..3 from AT ("AT00" 0, "AT01" 1, "AT10" 2, "AT11" 3)
  int antennaOut = 1;                          // 1..3 from SA
  int antennaIn = 0;                           // from AN
  bool bypass = true;                          // AB1 true / AB0 false
  bool protection = false;                     // MP1 true / MP0 false
  uint32_t tuneWord = 0;                       // from MT1xxxxxxxx (8 hex digits)
  int tunerOn = 0;                             // TU1/TU0
  std::string generalSettings = "0000000000";  // 10 characters, read by GS; and written by GS<10 chars>;
  std::string multiplier = "1.000000000";      // text of the last CM command
  int fanMode = 1, fanPercent = 0;             // the last FN: FN1nnn -> mode 1, FN2nnn -> mode 2
  int fanOutput[2] = {0, 0};                   // speed of fan output 1 and 2, percent
  int freqSensIn = 0, freqPeriod = 0;          // FS d dddd
  int thresholds[4] = {4095, 4095, 1500, 3700};  // TS: input, forward, reflected, current counts
  int ps[4] = {};                              // PS
  int gm[2] = {};                              // GM
  long long freqHz = 0;                        // FA
  bool resetFlag = true;                       // true until read by MR0 (reported as "MR0;"); "MR1;" afterwards
  int latchedCleared = 0;                      // how many CPFFFF commands arrived
  int latchedAlarms = 0;                       // ampState2 bits latched until CPFFFF (0 I OUT, 1 REFL, 2 FWD, 5 input)
  bool swrAlarm = false;                       // high-SWR alarm latched until CPFFFF
};

// The truth behind a status reply: the electrical state, the temperatures and the counts.
struct AmpTruth {
  AmpControls controls;
  AmpOperatingPoint op;
  AmpReadings readings;
  double boardC = 0, heatSinkC = 0, ambientC = 0;
  double seconds = 0;  // simulated time
};

// The micro on the device end of a pseudo-terminal (pty_line.h: Start, Stop, DevicePath,
// LinkInto, the record of the commands received and the trace). The micro answers each valid
// frame at once. All methods may be called from any thread.
class AmpMicroSim : public PtyLine {
 public:
  explicit AmpMicroSim(int modelWatts = 60);  // 60 or 120 (decides EEPROM page 2)
  ~AmpMicroSim() override;                    // Stop()

  // The next `count` commands get the fault; with onlyLetters, only commands whose first two
  // letters equal it count. A faulted command leaves the micro's state as it was, except for
  // LateReply, Garbage and LowerCaseCrc, which still carry the real answer. LowerCaseCrc only
  // takes a reply whose CRC has a letter among its two hex digits (otherwise the lower-case
  // form would be the correct one); replies with an all-digit CRC go out unchanged and do not
  // use up the count. Faults injected earlier are served first.
  void InjectFault(AmpFault fault, int count = 1, const char* onlyLetters = nullptr);
  void ClearFaults();
  // The faults still to come, e.g. "late 1, noreply 3 SA"; "none" without any.
  std::string PendingFaults();
  // Delay of LateReply (default kLateReplyMs: beyond the controller's 1.5 s reply time-out).
  void SetLateReplyMs(int ms);
  static constexpr int kLateReplyMs = 2000;

  // One command line of the sim's console for the amplifier side, e.g. "ampfault late",
  // "ampfault noreply 3", "ampfault badcrc 2 ST", "ampfault clear", "antenna doublet",
  // "antenna 3 longwire 7100000" (AmpConsoleHelp lists them). Returns what to show: a line that
  // starts with "error: " when the line cannot be done.
  std::string Command(const std::string& line);

  // Fixes the raw values of the status reply (the physics no longer feeds it) ...
  void SetMeasurements(const AmpMeasurements& m);
  // ... until the physics is used again (the default).
  void UsePhysics();
  void SetCounterFrequency(long long hz);  // what FM reports (0 until set)
  void SetResetFlag(bool on);
  AmpMicroState Snapshot();
  // The micro's answer to one command text (e.g. "ST;", "MT100800000;") as if it had come in a
  // valid frame, without the line and without faults: for runs of the controller's link steps
  // in one thread, such as the tuning run (sim/tuning_run.h).
  std::string AnswerText(const std::string& text);

  // The physics behind the status reply. The stage sees the drive while transmitting; the RF
  // frequency is the one set here, else the last FA frequency, else 14 MHz. The calibration is
  // read from the board root's config.txt and config_offset.txt by Start (the controller's
  // built-in factors when they are missing, or when the board root is the host's own), and
  // again by LoadCalibrationFiles.
  void SetDrive(double watts);
  void SetTransmitting(bool on);
  void SetRfFrequency(double hz);  // 0: follow the FA command
  void SetAmbient(double celsius);
  void SetTemperatures(double boardC, double heatSinkC);
  // The three antenna outputs, switched by the antenna command (SA1..SA3). An output with an
  // antenna connected loads the amplifier through the tuner's L network, set by the tune word
  // the micro holds, with that antenna behind it (tuner_physics.h): each output has its own
  // impedance against frequency and needs its own tuner setting. An output without an antenna is
  // an ideal 50 ohm termination (the tuner is not modelled); all three are at power-on.
  // Connecting an antenna takes the outputs back from a SetLoad load.
  void ConnectAntenna(int output, const Antenna& antenna);  // output 1..3; others are ignored
  // The antenna on an output; false for a termination or an output that does not exist.
  bool AntennaOn(int output, Antenna* antenna);
  int SelectedOutput();  // 1..3, as the antenna command left it
  // The best match any tune word gives on the selected output at the RF frequency (the bypass
  // word and SWR 1 on a termination or a SetLoad load).
  BestMatch BestReachable();
  // A fixed load in place of whatever the outputs have, whichever is selected (50 ohm with
  // nullptr). Called with the micro's lock held: it must not call back into the micro.
  void SetLoad(LoadReflection load);
  void SetCalibration(const SimCalibration& cal);
  void LoadCalibrationFiles();
  void SetModel(const AmpModel& model);
  // A fan that does not turn whatever FN commands.
  void HoldFanStill(bool still);
  // Simulated time runs at `scale` times the board clock (1 at start; 0 stops it) and moves on by
  // `seconds` more at every status poll (0 at start), so that a test can run the heat many
  // times faster than real time and independently of how fast the machine polls.
  void SetTimeScale(double scale);
  void SetSecondsPerStatus(double seconds);
  void AdvanceTime(double seconds);
  AmpTruth Truth();

  // The record of PtyLine holds the texts of the commands received with a valid CRC, without
  // the CRC characters (e.g. "ST;", "MT100800000;").
  int BadFrames();  // frames whose CRC did not check (not answered, not in Received)

 private:
  struct Reply {
    bool send = false;
    std::string bytes;  // the whole frame as it goes on the line
    int delayMs = 0;
  };
  struct PendingFault {
    AmpFault fault;
    int count;
    std::string letters;  // "" for any command
  };

  void OnStart() override;
  void Serve(int fd) override;
  Reply HandleFrame(const std::string& frame);
  Reply AnswerFrame(const std::string& frame);  // with mutex_ held
  void Commit(const AmpMicroState& next);  // with mutex_ held
  bool TakeFault(const std::string& letters, bool replyCrcHasLetter, AmpFault* fault);
  std::string Answer(const std::string& text, AmpMicroState* st);
  std::string Execute(const std::string& letters, const std::string& body, AmpMicroState* st);
  std::string StatusText(const AmpMicroState& st) const;
  std::string PhysicsStatusText(AmpMicroState* st);
  AmpControls ControlsOf(const AmpMicroState& st) const;
  void RouteOutput();   // with mutex_ held: the physics' load follows the selected output
  void AdvanceClock();  // with mutex_ held
  std::string EepromText(int page) const;
  std::string GarbageBytes();
  std::string FaultCommand(const std::string& line);
  std::string AntennaCommand(const std::string& line);

  const int modelWatts_;

  mutable std::mutex mutex_;  // everything below
  AmpMicroState state_;
  AmpMeasurements measurements_;
  long long counterHz_ = 0;
  int lateReplyMs_ = kLateReplyMs;
  std::vector<PendingFault> faults_;
  int badFrames_ = 0;
  uint32_t noise_ = 12345;  // state of the garbage generator (fixed seed: repeatable runs)
  AmpPhysics physics_;
  // The tuner with the antenna of each output behind it; null for a termination.
  std::shared_ptr<TunerAntennaModel> outputs_[3];
  int routedOutput_ = 0;      // the output the physics' load belongs to (0: none yet)
  bool fixedLoad_ = false;    // SetLoad's load stands for every output
  bool fixedMeasurements_ = false;
  bool transmitting_ = false;
  bool fanStill_ = false;
  double rfFreqHz_ = 0;
  double timeScale_ = 1;
  double secondsPerStatus_ = 0;
  int64_t clockUs_ = 0;  // board time the physics has been advanced to
};

// The console lines AmpMicroSim::Command takes, one per line, for the sim's help.
const char* AmpConsoleHelp();
