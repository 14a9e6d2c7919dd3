// The simulated amplifier micro-controller: answers the framed serial protocol on a pseudo-terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amp_physics.h"
#include "platform/board_clock.h"
#include "tuner_physics.h"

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

// The relays and settings the micro keeps, with their values at power-on.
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
  bool resetFlag = true;                       // true until read by MR (reported as "MR0;"); "MR1;" afterwards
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

// The micro on the device end of a pseudo-terminal. The controller opens DevicePath() (usually
// through a link made by LinkInto) and talks to it as to the real serial line; the micro answers
// each valid frame at once. All methods may be called from any thread.
class AmpMicroSim {
 public:
  explicit AmpMicroSim(int modelWatts = 60);  // 60 or 120 (decides EEPROM page 2)
  ~AmpMicroSim();                             // Stop()
  AmpMicroSim(const AmpMicroSim&) = delete;
  AmpMicroSim& operator=(const AmpMicroSim&) = delete;

  // Opens a pseudo-terminal pair in raw mode and starts answering. False when already running
  // or when no pseudo-terminal can be opened.
  bool Start();
  // Ends the answering thread (within about one poll period) and closes the pseudo-terminal.
  void Stop();
  // The device end the controller opens (e.g. /dev/pts/7); "" while not running.
  std::string DevicePath() const;
  // Makes realLinkPath a symbolic link to DevicePath(), replacing whatever link was there.
  bool LinkInto(const std::string& realLinkPath);

  // The next `count` commands get the fault; with onlyLetters, only commands whose first two
  // letters equal it count. A faulted command leaves the micro's state as it was, except for
  // LateReply, Garbage and LowerCaseCrc, which still carry the real answer. LowerCaseCrc only
  // takes a reply whose CRC has a letter among its two hex digits (otherwise the lower-case
  // form would be the correct one); replies with an all-digit CRC go out unchanged and do not
  // use up the count. Faults injected earlier are served first.
  void InjectFault(AmpFault fault, int count = 1, const char* onlyLetters = nullptr);
  void SetLateReplyMs(int ms);  // delay of LateReply (default 2500 ms, beyond the controller's 1.5 s)
  // Fixes the raw values of the status reply (the physics no longer feeds it) ...
  void SetMeasurements(const AmpMeasurements& m);
  // ... until the physics is used again (the default).
  void UsePhysics();
  void SetCounterFrequency(long long hz);  // what FM reports (0 until set)
  void SetResetFlag(bool on);
  // Writes every command received ("amp< ST;") and every reply sent ("amp> 4DST...;") to out;
  // nullptr stops the trace.
  void SetTrace(FILE* out);
  AmpMicroState Snapshot();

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
  // The load the output sees (50 ohm without one). Called with the micro's lock held: it must
  // not call back into the micro.
  void SetLoad(LoadReflection load);
  // The tuner's L network, set by the tune word the micro holds, with this antenna at its
  // output becomes the load (tuner_physics.h); later calls change the antenna at run time.
  // SetLoad replaces it.
  void SelectAntenna(const Antenna& antenna);
  void SetCalibration(const SimCalibration& cal);
  void LoadCalibrationFiles();
  void SetModel(const AmpModel& model);
  // A fan that does not turn whatever FN commands.
  void HoldFanStill(bool still);
  // Simulated time runs at `scale` times the wall clock (1 at start; 0 stops it) and moves on by
  // `seconds` more at every status poll (0 at start), so that a test can run the heat many
  // times faster than real time and independently of how fast the machine polls.
  void SetTimeScale(double scale);
  void SetSecondsPerStatus(double seconds);
  void AdvanceTime(double seconds);
  AmpTruth Truth();

  // Texts of the commands received with a valid CRC, without the CRC characters, in order
  // (e.g. "ST;", "MT100800000;"). Only the latest kMaxKept are kept; ReceivedCount() counts
  // every command since the start or the last ClearReceived().
  std::vector<std::string> Received();
  size_t ReceivedCount();
  void ClearReceived();
  bool WaitReceived(size_t n, int timeoutMs);  // true once at least n commands have been received
  int BadFrames();  // frames whose CRC did not check (not answered, not in Received)

  static constexpr size_t kMaxKept = 100000;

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

  void Run();
  Reply HandleFrame(const std::string& frame);
  Reply AnswerFrame(const std::string& frame);  // with mutex_ held
  bool TakeFault(const std::string& letters, bool replyCrcHasLetter, AmpFault* fault);
  std::string Answer(const std::string& text, AmpMicroState* st);
  std::string Command(const std::string& letters, const std::string& body, AmpMicroState* st);
  std::string StatusText(const AmpMicroState& st) const;
  std::string PhysicsStatusText(AmpMicroState* st);
  AmpControls ControlsOf(const AmpMicroState& st) const;
  void AdvanceClock();  // with mutex_ held
  std::string EepromText(int page) const;
  std::string GarbageBytes();

  const int modelWatts_;
  std::mutex lifeMutex_;  // serialises Start and Stop
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int masterFd_ = -1;
  int slaveFd_ = -1;  // kept open so that the line survives the controller closing and reopening it

  mutable std::mutex mutex_;  // everything below
  std::condition_variable receivedCv_;
  std::string devicePath_;
  AmpMicroState state_;
  AmpMeasurements measurements_;
  long long counterHz_ = 0;
  int lateReplyMs_ = 2500;
  FILE* trace_ = nullptr;
  std::vector<PendingFault> faults_;
  std::deque<std::string> received_;
  size_t receivedCount_ = 0;
  int badFrames_ = 0;
  uint32_t noise_ = 12345;  // state of the garbage generator (fixed seed: repeatable runs)
  AmpPhysics physics_;
  std::shared_ptr<TunerAntennaModel> tuner_;  // the load while an antenna is selected
  bool fixedMeasurements_ = false;
  bool transmitting_ = false;
  bool fanStill_ = false;
  double rfFreqHz_ = 0;
  double timeScale_ = 1;
  double secondsPerStatus_ = 0;
  int64_t clockUs_ = BoardNowUs();  // board time of the last physics step
};
