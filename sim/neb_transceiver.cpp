// The simulated NEB transceiver: streams EXT IO parameter and spectrum frames on a pseudo-terminal and obeys the controller's carrier, drive and PTT-out commands.
#include "sim/neb_transceiver.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#include "platform/board_clock.h"
#include "sim/synthetic_band.h"

namespace {

constexpr int kIdlePollMs = 20;  // a line that nobody holds open is looked at again after this
constexpr size_t kOutboxLimit = 32 * 1024;  // nobody reads the line: newer frames are dropped
// The bytes NebParameterPayload builds: 1 of flags, 8 of frequency, 14 single ones, 3 of pitch and
// 5 of offset. StallNextFrame relies on it to cut inside the payload, so both must change
// together.
constexpr int kParameterLength = 31;
constexpr int kBins = 1024;
constexpr double kBinHz = 187.5;
// Line noise: a byte that passes for a frame kind, then what would read as a type and a length
// of 255 bytes.
constexpr char kNoiseBurst[] = "\x03x??00";

// These are not hexadecimal digits: 10..15 become the characters ':' to '?', so 13 is '='.
char NibbleChar(unsigned value) { return static_cast<char>(0x30 + (value & 0xF)); }

// `count` nibble characters of value, most significant first.
void PutNibbles(std::string* out, uint32_t value, int count) {
  // 14025000 is 0xD60128, so eight characters give "00=60128".
  for (int i = count - 1; i >= 0; --i) *out += NibbleChar(value >> (4 * i));
}

char Byte(int value) { return static_cast<char>(static_cast<uint8_t>(value)); }

// A uniform value in [0, 1) from a xorshift generator.
double NextUniform(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x != 0 ? x : 0x2545F491u;
  // The divisor is 2^32, one more than the largest state, so 1.0 is never reached. A zero state
  // would stay zero for good under the shifts, hence the replacement above.
  return static_cast<double>(*state) / 4294967296.0;
}

bool ParseLong(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old error must be cleared first. Trailing text
  // such as "12x" fails on *end, and *value is left alone on failure.
  errno = 0;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = v;
  return true;
}

bool ParseOnOff(const std::string& text, bool* on) {
  if (text == "on" || text == "1") {
    *on = true;
    return true;
  }
  if (text == "off" || text == "0") {
    *on = false;
    return true;
  }
  return false;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Works on a copy: the audio flag in a frame is set only while keyed, while the stored audioOn,
// which Snapshot() returns, keeps the setting between transmissions.
NebRadioState NebReportedState(const NebRadioState& st) {
  NebRadioState reported = st;
  reported.audioOn = st.audioOn && st.keyed;
  return reported;
}

// A payload carries one VFO's frequency and mode and one of the three volumes, so a reader needs
// several frames for the whole state; QueueParameterFrame rotates the choice. The order of the
// appends fixes the byte positions.
std::string NebParameterPayload(const NebRadioState& st, bool frameVfoB, int volumeSelect) {
  std::string p;
  p.reserve(kParameterLength);
  // Byte 0: bit 6 always set, bit 5 active VFO B, bit 4 this frame is VFO B's.
  p += Byte(0x40 | (st.vfoB ? 0x20 : 0) | (frameVfoB ? 0x10 : 0));
  long long hz = frameVfoB ? st.freqB : st.freqA;
  PutNibbles(&p, static_cast<uint32_t>(std::clamp(hz, 0LL, 0xFFFFFFFFLL)), 8);
  int mode = (frameVfoB ? st.modeB : st.modeA) & 0x0F;
  // Mode 3, keyed and not split, gives 0x80 + 0x40 + 3 = 0xC3.
  p += Byte(0x80 | (st.keyed ? 0x40 : 0) | (st.split ? 0x20 : 0) | mode);
  // Byte 10: the three flags clear (stored as 1), audio on in bit 0.
  p += Byte(0x40 | ((volumeSelect & 3) << 4) | (st.audioOn ? 1 : 0));
  p += Byte(0x40 | (st.antennaInput != 0 ? 0x20 : 0) | (st.pttOut ? 0x10 : 0) | (st.squelch & 0x0F));
  p += Byte(0x80 | (2 << 3) | 1);      // byte 12: filter set 2, index from bits 3..6, level 1
  p += Byte(0x40 | 3);                 // byte 13
  p += Byte(0x30 | (st.nr & 0x0F));
  p += Byte(0x30 | (st.nb & 0x0F));
  p += Byte(0x60 | 4);                 // bytes 16..19: receiver steps
  p += Byte(0x60 | 9);
  p += Byte(0x30 | 2);
  p += Byte(0x60 | (1 << 2) | 1);
  // The masks keep each field out of its neighbours' bits: att 1, lp 0 and an 2 give 0x40 + 0x10 +
  // 0x04 + 1 = 0x55.
  p += Byte(0x40 | ((st.att & 1) << 4) | ((st.lp & 1) << 3) | ((st.an & 3) << 1) | 1);
  p += Byte(211 + 10);                 // byte 21
  int volume = volumeSelect == 0 ? st.volume : volumeSelect == 1 ? st.volumeAux : st.volumeSide;
  p += Byte(0x80 | (volume & 0x7F));   // bit 7 keeps the byte clear of the frame kinds
  PutNibbles(&p, static_cast<uint32_t>(std::clamp(st.pitch, 0, 0xFFF)), 3);
  // A negative offset goes out as 20-bit two's complement: -1 becomes 0xFFFFF, five '?'
  // characters. The clamp keeps the value within those 20 bits.
  PutNibbles(&p, static_cast<uint32_t>(std::clamp(st.offset, -0x80000, 0x7FFFF)) & 0xFFFFF, 5);
  return p;
}

std::string NebSpectrumPayload(long long centreHz, bool keyed, uint32_t* noiseState) {
  std::string bins(kBins, '\0');
  for (int k = 0; k < kBins; ++k) {
    // Bin 512 sits on the centre; bin 0 lies 96000 Hz below it and bin 1023 lies 95812.5 Hz above.
    double hz = static_cast<double>(centreHz) + (k - kBins / 2) * kBinHz;
    // Noise: about 2 dB of spread around the floor.
    double db = kBandNoiseFloorDb + (NextUniform(noiseState) + NextUniform(noiseState) - 1.0) * 3.0;
    BandStation station;
    if (BandBinShowsStation(hz, kBinHz, &station))
      db = std::max(db, station.levelDb + (NextUniform(noiseState) - 0.5) * 2.0);
    if (keyed && k == kBins / 2) db = std::max(db, kBandOwnCarrierDb);
    // One step per dB: -120 dB becomes 72. The lower limit 0x10, reached at -176 dB, keeps the
    // bins off the frame kinds 0x00 and 0x01, so a reader looking for a frame start does not find
    // one inside the spectrum.
    bins[static_cast<size_t>(k)] = Byte(std::clamp(static_cast<int>(std::lround(db + 192.0)), 0x10, 0xFF));
  }
  return bins;
}

// The header is six bytes: kind, type and the payload length in four nibble characters. 31 bytes
// read "001?" and 1024 read "0400"; lengths above 65535 do not fit.
std::string NebFrame(uint8_t kind, char type, const std::string& payload) {
  std::string frame;
  frame += static_cast<char>(kind);
  frame += type;
  auto length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame += NibbleChar(length >> (4 * i));
  return frame + payload;
}

NebTransceiverSim::NebTransceiverSim() : PtyLine("neb") {}

// Stop() must run here, while the members Serve uses still exist; the base destructor would come
// too late.
NebTransceiverSim::~NebTransceiverSim() { Stop(); }

void NebTransceiverSim::SetFramePeriods(int parameterMs, int spectrumMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A period of 0 would make a frame due on every turn, and Serve would never wait.
  parameterMs_ = std::max(parameterMs, 1);
  spectrumMs_ = std::max(spectrumMs, 1);
}

// Stops only the timed frames: SendParameterFrames and SendSpectrumFrame still queue, and the
// outbox still drains. SetSilent also holds back what is queued.
void NebTransceiverSim::SetStreaming(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  streaming_ = on;
}

void NebTransceiverSim::SetSilent(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = on;
}

// Each entry damages one frame, parameter or spectrum, in the order given, as QueueFrame takes
// them from the front. A frame cut by a stall does not pass through QueueFrame and uses up none.
void NebTransceiverSim::InjectDamage(NebDamage damage, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count; ++i) damage_.push_back(damage);
}

void NebTransceiverSim::StallNextFrame(int payloadBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At most 30 of the 31 bytes, so at least one is left for the part held back; 0 sends the bare
  // header.
  stallAfter_ = std::clamp(payloadBytes, 0, kParameterLength - 1);
}

void NebTransceiverSim::ResumeStalledFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = false;
}

void NebTransceiverSim::SendParameterFrames(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count; ++i) QueueParameterFrame();
}

void NebTransceiverSim::SendSpectrumFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  QueueSpectrumFrame();
}

size_t NebTransceiverSim::ParameterFramesSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return parameterFrames_;
}

size_t NebTransceiverSim::SpectrumFramesSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return spectrumFrames_;
}

void NebTransceiverSim::SetFrequency(long long hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  (state_.vfoB ? state_.freqB : state_.freqA) = hz;
}

void NebTransceiverSim::SetVfoFrequency(bool vfoB, long long hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  (vfoB ? state_.freqB : state_.freqA) = hz;
}

void NebTransceiverSim::SelectVfo(bool vfoB) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.vfoB = vfoB;
}

void NebTransceiverSim::SetSplit(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.split = on;
}

void NebTransceiverSim::SetMode(int mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  (state_.vfoB ? state_.modeB : state_.modeA) = mode & 0x0F;
}

void NebTransceiverSim::Key() {
  Transmit t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.keyed = true;
    // The change is worked out under the lock, but Notify must wait until it is released, because
    // it locks mutex_ again.
    t = NoteTransmit();
  }
  Notify(t);
}

void NebTransceiverSim::Unkey() {
  Transmit t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.keyed = false;
    // Unkeying ends a tune carrier as well, as "RX;" does in HandleCommand.
    state_.tuneCarrier = false;
    t = NoteTransmit();
  }
  Notify(t);
}

void NebTransceiverSim::SetPttOut(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.pttOut = on;
}

void NebTransceiverSim::SetAntennaInput(int input) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.antennaInput = input != 0 ? 1 : 0;
}

void NebTransceiverSim::SetAudioOn(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.audioOn = on;
}

void NebTransceiverSim::SetPitchAndOffset(int pitch, int offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.pitch = pitch;
  state_.offset = offset;
}

NebRadioState NebTransceiverSim::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool NebTransceiverSim::Keyed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.keyed;
}

double NebTransceiverSim::DriveWatts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.keyed ? state_.driveMw / 1000.0 : 0.0;
}

void NebTransceiverSim::SetTransmitListener(std::function<void(bool, double)> listener) {
  // Waits for a call in progress, so that the old listener is never called afterwards.
  std::lock_guard<std::mutex> calling(listenerMutex_);
  // listenerMutex_ comes before mutex_, the same order as in Notify; the reverse could deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

std::string NebTransceiverSim::Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg, extra;
  in >> verb >> arg >> extra;
  long long value = 0;
  bool on = false;
  auto bad = [&] { return "error: cannot do \"" + line + "\""; };
  if (!extra.empty() && verb != "damage") return bad();
  if (verb == "freq" && ParseLong(arg, &value) && value > 0) {
    SetFrequency(value);
  } else if ((verb == "freqa" || verb == "freqb") && ParseLong(arg, &value) && value > 0) {
    SetVfoFrequency(verb == "freqb", value);
  } else if (verb == "vfo" && (arg == "a" || arg == "b")) {
    SelectVfo(arg == "b");
  } else if (verb == "split" && ParseOnOff(arg, &on)) {
    SetSplit(on);
  } else if (verb == "mode" && ParseLong(arg, &value) && value >= 0 && value <= 15) {
    SetMode(static_cast<int>(value));
  } else if (verb == "key" && arg.empty()) {
    Key();
  } else if (verb == "unkey" && arg.empty()) {
    Unkey();
  } else if (verb == "drive" && ParseLong(arg, &value) && value >= 0 && value <= kMaxDriveMw) {
    Transmit t;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      state_.driveMw = static_cast<int>(value);
      // While unkeyed the power stays 0 W, so a new drive notifies nobody; keyed, 2500 mW is
      // reported as 2.5 W.
      t = NoteTransmit();
    }
    Notify(t);
  } else if (verb == "pttout" && ParseOnOff(arg, &on)) {
    SetPttOut(on);
  } else if (verb == "antin" && (arg == "0" || arg == "1")) {
    SetAntennaInput(arg == "1");
  } else if (verb == "audio" && ParseOnOff(arg, &on)) {
    SetAudioOn(on);
  } else if (verb == "pitch" && ParseLong(arg, &value) && value >= 0 && value <= 0xFFF) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.pitch = static_cast<int>(value);
  } else if (verb == "offset" && ParseLong(arg, &value) && value >= -0x80000 && value <= 0x7FFFF) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.offset = static_cast<int>(value);
  } else if (verb == "silent" && ParseOnOff(arg, &on)) {
    SetSilent(on);
  } else if (verb == "damage" && (arg == "kind" || arg == "type" || arg == "start" || arg == "noise")) {
    long long count = 1;
    if (!extra.empty() && (!ParseLong(extra, &count) || count < 1 || count > 1000)) return bad();
    NebDamage damage = arg == "kind"   ? NebDamage::BadKind
                       : arg == "type" ? NebDamage::BadType
                       : arg == "start" ? NebDamage::LostStart
                                        : NebDamage::Noise;
    InjectDamage(damage, static_cast<int>(count));
  } else if (verb == "stall" && ParseLong(arg, &value) && value >= 0 && value < kParameterLength) {
    StallNextFrame(static_cast<int>(value));
  } else if (verb == "resume" && arg.empty()) {
    ResumeStalledFrame();
  } else {
    return bad();
  }
  return "";
}

// The transceiver's thread: takes the controller's commands, sends the frames when they are due
// and feeds the line as fast as it takes them. It waits on the line until the next frame is due.
void NebTransceiverSim::Serve(int fd) {
  int64_t nextParameter = BoardNowUs();
  int64_t nextSpectrum = nextParameter;
  while (!Stopping()) {
    bool wantWrite;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Asks for POLLOUT only when FlushOutbox could write, under the same conditions: a writable
      // line would otherwise end every poll at once while a frame is held back.
      wantWrite = !outbox_.empty() && !(silent_ && outboxSentOfFirst_ == 0) &&
                  !(outbox_.front().afterStall && stalled_);
    }
    int64_t untilDue = std::max<int64_t>(std::min(nextParameter, nextSpectrum) - BoardNowUs(), 0);
    short revents = 0;
    // Rounds up to whole milliseconds: 300 µs left waits 1 ms, where 0 would spin until the frame
    // is due.
    int ready = BoardPollFd(fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), (untilDue + 999) / 1000, &revents);
    // Changes are gathered under the lock and notified at the end of the turn without it; several
    // commands in one read keep their order.
    std::vector<Transmit> changes;
    if (ready > 0 && (revents & POLLIN)) {
      char buffer[256];
      ssize_t n = read(fd, buffer, sizeof buffer);
      std::lock_guard<std::mutex> lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        commandText_ += buffer[i];
        if (buffer[i] == ';') {
          changes.push_back(HandleCommand(commandText_));
          commandText_.clear();
        } else if (commandText_.size() > 64) {
          commandText_.clear();  // no command is this long: line noise
        }
      }
    } else if (ready > 0 && (revents & (POLLHUP | POLLERR))) {
      BoardSleepMs(kIdlePollMs);  // nobody holds the line open: do not spin
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      int64_t now = BoardNowUs();
      if (now >= nextParameter) {
        if (streaming_ && !silent_ && !stalled_) QueueParameterFrame();
        // Stepping from the due time, not from now, keeps the rate from drifting. After a delay of
        // more than a period it restarts from now, so no burst follows: with 100 ms, due at 0 and
        // now 250, the next is due at 350. Frames skipped while silent or stalled are not made up.
        nextParameter += parameterMs_ * int64_t{1000};
        if (nextParameter < now) nextParameter = now + parameterMs_ * int64_t{1000};
      }
      if (now >= nextSpectrum) {
        if (streaming_ && !silent_ && !stalled_) QueueSpectrumFrame();
        nextSpectrum += spectrumMs_ * int64_t{1000};
        if (nextSpectrum < now) nextSpectrum = now + spectrumMs_ * int64_t{1000};
      }
      FlushOutbox(fd);
    }
    for (const Transmit& t : changes) Notify(t);
  }
}

// Needs mutex_ held. VFO and volume advance separately, so the pairs repeat after six frames;
// starting at A and 0 they run A0, B1, A2, B0, A1, B2.
void NebTransceiverSim::QueueParameterFrame() {
  std::string payload = NebParameterPayload(NebReportedState(state_), nextFrameVfoB_, nextVolumeSelect_);
  nextFrameVfoB_ = !nextFrameVfoB_;
  nextVolumeSelect_ = (nextVolumeSelect_ + 1) % 3;
  if (stallAfter_ >= 0) {
    std::string frame = NebFrame(0x01, '1', payload);
    // Six header bytes come before the payload: a stall after 10 cuts the 37-byte frame into 16
    // and 21 bytes.
    size_t cut = 6 + static_cast<size_t>(stallAfter_);
    stallAfter_ = -1;
    outbox_.push_back(OutboxEntry{frame.substr(0, cut), false});
    outbox_.push_back(OutboxEntry{frame.substr(cut), true});
    outboxBytes_ += frame.size();
    // Until resume, Serve queues no timed frames, and the entry marked afterStall stops
    // FlushOutbox there.
    stalled_ = true;
    ++parameterFrames_;
    return;
  }
  QueueFrame(0x01, '1', payload);
  ++parameterFrames_;
}

void NebTransceiverSim::QueueSpectrumFrame() {
  long long centre = state_.split || state_.vfoB ? state_.freqB : state_.freqA;
  QueueFrame(0x00, '0', NebSpectrumPayload(centre, state_.keyed, &noise_));
  ++spectrumFrames_;
}

// Needs mutex_ held. Damage is done to the finished frame, so its length field still tells the
// payload's true size.
void NebTransceiverSim::QueueFrame(uint8_t kind, char type, const std::string& payload) {
  std::string frame = NebFrame(kind, type, payload);
  if (!damage_.empty()) {
    NebDamage damage = damage_.front();
    damage_.pop_front();
    switch (damage) {
      case NebDamage::BadKind:
        frame[0] = 0x07;
        break;
      case NebDamage::BadType:
        frame[1] = type == '1' ? '0' : '1';
        break;
      case NebDamage::LostStart:
        frame.erase(0, 1);
        break;
      case NebDamage::Noise:
        // The terminating zero is left out, because 0x00 is itself the kind of a spectrum frame.
        frame.insert(0, kNoiseBurst, sizeof kNoiseBurst - 1);
        break;
    }
  }
  // A frame that does not fit is dropped whole, never cut; 32768 bytes hold 31 spectrum frames of
  // 1030 bytes.
  if (outboxBytes_ + frame.size() > kOutboxLimit) return;
  outboxBytes_ += frame.size();
  outbox_.push_back(OutboxEntry{std::move(frame), false});
}

// Runs with mutex_ held and so returns the change for Serve to notify. Commands it does not know
// are recorded and change nothing.
NebTransceiverSim::Transmit NebTransceiverSim::HandleCommand(const std::string& text) {
  NoteReceived(text);

  std::string letters = text.substr(0, std::min<size_t>(2, text.size()));
  std::string body = text.size() >= 3 ? text.substr(2, text.size() - 3) : "";
  if (text == "RX;") {
    state_.keyed = false;
    state_.tuneCarrier = false;
  } else if (letters == "TX" && (body.empty() || AllDigits(body))) {
    state_.keyed = true;
  } else if (letters == "TU" && body.size() == 3 && AllDigits(body)) {
    state_.tuneCarrier = body[0] == '1';
    // "TU105;" turns the carrier on at level 5: the first digit is the switch, the other two are
    // the level.
    state_.tuneLevel = atoi(body.c_str() + 1);
  } else if (letters == "TQ" && body.size() == 4 && AllDigits(body)) {
    state_.driveMw = std::min(atoi(body.c_str()), kMaxDriveMw);
  } else if (letters == "PT" && body.size() == 2 && AllDigits(body)) {
    state_.pttOut = body[1] != '0';
  }
  return NoteTransmit();
}

NebTransceiverSim::Transmit NebTransceiverSim::NoteTransmit() {
  Transmit t;
  t.keyed = state_.keyed;
  t.watts = state_.keyed ? state_.driveMw / 1000.0 : 0.0;
  // Compared with the last noted state, so a repeated "TX;" or a drive change while unkeyed leaves
  // changed false.
  t.changed = t.keyed != lastKeyed_ || t.watts != lastWatts_;
  lastKeyed_ = t.keyed;
  lastWatts_ = t.watts;
  return t;
}

void NebTransceiverSim::Notify(const Transmit& t) {
  if (!t.changed) return;
  // Held through the call, which keeps calls one at a time and lets SetTransmitListener wait for
  // them. A listener must therefore not replace itself or change the key or the drive power, as
  // that would lock this mutex again; Snapshot() and DriveWatts() need only mutex_, which is
  // released before the call.
  std::lock_guard<std::mutex> calling(listenerMutex_);
  std::function<void(bool, double)> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener = listener_;
  }
  if (listener) listener(t.keyed, t.watts);
}

void NebTransceiverSim::FlushOutbox(int fd) {
  while (!outbox_.empty()) {
    if (outbox_.front().afterStall && stalled_) return;
    if (silent_ && outboxSentOfFirst_ == 0) return;  // silence starts between two frames
    const std::string& first = outbox_.front().bytes;
    // A write may take part of a frame: if 1000 of 1030 bytes go, outboxSentOfFirst_ becomes 1000
    // and a later turn sends the last 30.
    ssize_t n = write(fd, first.data() + outboxSentOfFirst_, first.size() - outboxSentOfFirst_);
    if (n <= 0) return;  // the line is full: the rest waits for the next turn
    outboxSentOfFirst_ += static_cast<size_t>(n);
    outboxBytes_ -= static_cast<size_t>(n);
    if (outboxSentOfFirst_ < first.size()) return;
    outbox_.pop_front();
    outboxSentOfFirst_ = 0;
  }
}

const char* NebConsoleHelp() {
  return "freq HZ | freqa HZ | freqb HZ   the transceiver's frequency (active VFO, VFO A, VFO B)\n"
         "vfo a|b, split on|off, mode 0..15, pitch HZ, offset HZ, audio on|off, antin 0|1\n"
         "key | unkey                     the operator keys the transmitter or releases it\n"
         "drive MW                        drive power while keyed, 0..5000 mW\n"
         "pttout on|off                   the PTT-out line\n"
         "silent on|off                   EXT IO fault: the transceiver stops sending frames\n"
         "damage kind|type|start|noise [N]  EXT IO fault: the next N frames carry a wrong kind, a\n"
         "                                wrong type, no start byte, or line noise in front\n"
         "stall N | resume                EXT IO fault: the next parameter frame stops after N\n"
         "                                payload bytes until resume\n";
}
