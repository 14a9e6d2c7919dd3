// The simulated NEB transceiver: streams EXT IO parameter and spectrum frames on a pseudo-terminal and obeys the controller's carrier, drive and PTT-out commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "sim/pty_line.h"

// What the transceiver shows and does, as its frames report it.
struct NebRadioState {
  long long freqA = 14070000;  // VFO frequencies, Hz (0..0xFFFFFFFF fits the frame)
  long long freqB = 14074000;
  bool vfoB = false;           // VFO B is the active one
  bool split = false;          // transmit (and the operating frequency) on VFO B
  int modeA = 1;               // mode codes as the frames carry them (0..15); 4 and 6 are the CW modes
  int modeB = 1;
  bool keyed = false;          // transmitting
  bool tuneCarrier = false;    // the carrier armed with "TU1..;" (a steady tune carrier)
  int tuneLevel = 0;           // the two digits after "TU1"
  int driveMw = 5000;          // drive power from "TQnnnn;", mW, 0..kMaxDriveMw
  bool audioOn = true;          // remote audio allowed; the frames report it only while keyed
  int antennaInput = 0;        // 0 or 1
  bool pttOut = false;         // the PTT-out line; "PT00;" drops it
  int pitch = 600;             // CW pitch, Hz (0..4095)
  int offset = 0;              // receiver offset, Hz (-524288..524287)
  int squelch = 0;             // levels 0..15; 0 is off
  int nr = 0;
  int nb = 0;
  int att = 0;                 // 0 or 1
  int lp = 0;                  // 0 or 1
  int an = 0;                  // 0..3
  int volume = 40;             // 0..127
  int volumeAux = 30;
  int volumeSide = 5;
};

// A deliberate damage of the next frames (see NebTransceiverSim::InjectDamage).
enum class NebDamage {
  BadKind,    // the frame kind byte is 0x07, which names no frame
  BadType,    // the type character does not match the frame kind
  LostStart,  // the frame kind byte is missing
  Noise,      // six bytes of line noise in front of the intact frame, the first like a frame kind
};

// What the transceiver's frames report of a state: it takes audio from the remote link only
// while it transmits, so the audio flag shows only while keyed (and "audio off" holds it off).
NebRadioState NebReportedState(const NebRadioState& st);

// Parameter payload (31 bytes) for one VFO's frame; volumeSelect (0 main, 1 aux, 2 side) says
// which volume byte 22 carries. Every byte is 0x10 or above, so that no payload byte can be
// taken for the start of a frame.
std::string NebParameterPayload(const NebRadioState& state, bool frameVfoB, int volumeSelect);
// Spectrum payload of 1024 bins around centreHz (bin 512), 187.5 Hz apart: a noise floor, the
// stations of a synthetic band, and the own carrier while keyed. Bytes are dB + 192, limited to
// 0x10..0xFF. noiseState carries the noise generator from frame to frame.
std::string NebSpectrumPayload(long long centreHz, bool keyed, uint32_t* noiseState);
// A whole frame: kind byte, type character, four length characters (least significant nibble
// first, 0x30 + nibble), payload.
std::string NebFrame(uint8_t kind, char type, const std::string& payload);

// The transceiver on the device end of a pseudo-terminal (pty_line.h: Start, Stop, DevicePath,
// LinkInto, the record of the commands received and the trace "neb< RX;"). While streaming it
// sends a parameter frame every 50 ms (alternately for VFO A and VFO B) and a spectrum frame
// every 200 ms, about half of what a 115200-baud line carries. All methods may be called from
// any thread.
class NebTransceiverSim : public PtyLine {
 public:
  static constexpr int kMaxDriveMw = 5000;

  NebTransceiverSim();
  ~NebTransceiverSim() override;  // Stop()

  // Frame stream.
  void SetFramePeriods(int parameterMs, int spectrumMs);
  void SetStreaming(bool on);          // off: frames go out only through the Send calls below
  // On: nothing more goes out once the frame on the line is complete; frames sent meanwhile wait.
  void SetSilent(bool on);
  void InjectDamage(NebDamage damage, int count = 1);  // the next count frames, in order
  // The next parameter frame stops after `payloadBytes` bytes of its payload and its rest is held
  // back until ResumeStalledFrame() (a transceiver that hangs in the middle of a frame).
  void StallNextFrame(int payloadBytes);
  void ResumeStalledFrame();
  void SendParameterFrames(int count);  // queued at once, whatever the streaming state
  void SendSpectrumFrame();
  size_t ParameterFramesSent();         // frames queued since Start (damaged ones included)
  size_t SpectrumFramesSent();

  // The radio, as its operator or the sim's command interface changes it.
  void SetFrequency(long long hz);     // the active VFO
  void SetVfoFrequency(bool vfoB, long long hz);
  void SelectVfo(bool vfoB);
  void SetSplit(bool on);
  void SetMode(int mode);              // the active VFO's mode
  void Key();                          // the operator keys the transmitter (drive power out)
  void Unkey();
  void SetPttOut(bool on);
  void SetAntennaInput(int input);
  void SetAudioOn(bool on);
  void SetPitchAndOffset(int pitch, int offset);
  NebRadioState Snapshot();

  // The transmitted carrier, for the simulated amplifier's input: keyed state and watts (0 while
  // not keyed). The listener is called, outside the transceiver's lock, whenever either changes.
  bool Keyed();
  double DriveWatts();
  void SetTransmitListener(std::function<void(bool keyed, double watts)> listener);

  // One command line of the sim's command interface, e.g. "freq 7074000", "vfo b",
  // "split on", "mode 6", "key", "unkey", "drive 2000", "pttout on", "antin 1", "audio off",
  // "pitch 600", "offset -20000", "silent on", "damage kind 2" (kind, type, start or noise), "stall 10",
  // "resume". Returns "" when done, or a line that starts with "error: ".
  std::string Command(const std::string& line);

  // The record of PtyLine holds the commands received from the controller, one per ';' (e.g.
  // "TU120;", "TX2;", "TQ2000;").

 private:
  struct Transmit {
    bool changed = false;
    bool keyed = false;
    double watts = 0.0;
  };

  void Serve(int fd) override;
  void QueueParameterFrame();                            // with mutex_ held
  void QueueSpectrumFrame();                             // with mutex_ held
  void QueueFrame(uint8_t kind, char type, const std::string& payload);  // with mutex_ held
  Transmit HandleCommand(const std::string& text);       // with mutex_ held
  Transmit NoteTransmit();                               // with mutex_ held
  void Notify(const Transmit& t);                        // without mutex_
  void FlushOutbox(int fd);                              // with mutex_ held

  std::mutex listenerMutex_;  // held while the transmit listener runs (not with mutex_ held)

  mutable std::mutex mutex_;  // everything below
  NebRadioState state_;
  int parameterMs_ = 50;
  int spectrumMs_ = 200;
  bool streaming_ = true;
  bool silent_ = false;
  std::deque<NebDamage> damage_;
  int stallAfter_ = -1;       // payload bytes before the pause of the next parameter frame
  bool stalled_ = false;      // the outbox stops at the held-back rest of a stalled frame
  bool nextFrameVfoB_ = false;
  int nextVolumeSelect_ = 0;
  uint32_t noise_ = 0x2545F491u;  // fixed seed: repeatable spectra
  struct OutboxEntry {
    std::string bytes;
    bool afterStall;  // the rest of a stalled frame: waits while stalled_
  };
  std::deque<OutboxEntry> outbox_;  // frames waiting for the line; the first may be partly sent
  size_t outboxSentOfFirst_ = 0;
  size_t outboxBytes_ = 0;
  size_t parameterFrames_ = 0;
  size_t spectrumFrames_ = 0;
  bool lastKeyed_ = false;
  double lastWatts_ = 0.0;
  std::function<void(bool, double)> listener_;
  std::string commandText_;  // bytes of a command not yet ended by ';'
};

// The console lines NebTransceiverSim::Command takes, for the sim's help.
const char* NebConsoleHelp();
