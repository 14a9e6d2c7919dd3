// The simulated amplifier micro-controller: answers the framed serial protocol on a pseudo-terminal.
#include "amp_micro.h"

#include "pty_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "amplifier/crc8.h"
#include "platform/board_clock.h"
#include "platform/board_root.h"

namespace {

constexpr char kVersion[] = "V1.07.3";
// Identity pages as the factory writes them: serial number, hardware and calibration records.
constexpr char kEepromPage0[] = "VXM-LINEAR SN:23110417 HW:B2 F07";
constexpr char kEepromPage1[] = "CAL:2023-11-08 OP:07 FWD+REF OK ";
constexpr char kEepromPage2Tail[] = "REV02B";
constexpr char kEepromPage3[] = "1.000000000";  // the frequency counter's multiplier
static_assert(sizeof kEepromPage0 - 1 == 32 && sizeof kEepromPage1 - 1 == 32);
static_assert(sizeof kEepromPage2Tail - 1 == 6 && sizeof kEepromPage3 - 1 == 11);

// Characters the garbage fault sends: printable, never ';' and never a hex digit, so that the
// garbage can never be mistaken for the start of a frame.
constexpr char kNoise[] = "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ!#$%*+-/<=>@_~";

constexpr size_t kMaxFrame = 500;  // a frame without ';' after this many bytes is dropped
constexpr int kPollMs = 20;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHexText(const std::string& s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsHex); }

uint8_t Crc(const std::string& text) { return Sys_Crc8Calculation(text.data(), static_cast<int>(text.size())); }

std::string CrcText(uint8_t crc, bool upperCase) {
  char hex[3];
  snprintf(hex, sizeof hex, upperCase ? "%02X" : "%02x", crc);
  return hex;
}

// Fixed-width decimal field: leading zeros, limited to what the width can hold.
std::string Decimal(long long value, int width) {
  long long most = 1;
  for (int i = 0; i < width; ++i) most *= 10;
  value = std::clamp(value, 0LL, most - 1);
  char text[24];
  snprintf(text, sizeof text, "%0*lld", width, value);
  return text;
}

char HexDigit(int value) { return "0123456789ABCDEF"[value & 0xF]; }

// `count` decimal fields of `width` digits filling the whole body.
bool DecimalFields(const std::string& body, int count, int width, int* out) {
  if (body.size() != static_cast<size_t>(count * width) || !IsDigits(body)) return false;
  for (int i = 0; i < count; ++i) out[i] = atoi(body.substr(static_cast<size_t>(i * width), static_cast<size_t>(width)).c_str());
  return true;
}

// "0" or "1": the value of a switch command; -1 for anything else.
int Switch(const std::string& body) { return body == "0" ? 0 : body == "1" ? 1 : -1; }

// The counter multiplier as the controller writes it: digits, '.', nine decimals.
bool IsMultiplier(const std::string& body) {
  size_t dot = body.find('.');
  return dot != std::string::npos && dot > 0 && IsDigits(body.substr(0, dot)) && body.size() - dot - 1 == 9 &&
         IsDigits(body.substr(dot + 1));
}

// The text of a received frame (CRC characters, text ending in ';'), or false when no valid frame
// is in it. Bytes in front of a frame (line noise) are skipped: a later start counts only when two
// hex digits are followed by an upper-case command letter and the CRC checks.
bool FrameText(const std::string& frame, std::string* text) {
  for (size_t p = 0; p + 3 <= frame.size(); ++p) {
    if (!IsHex(frame[p]) || !IsHex(frame[p + 1])) continue;
    if (p > 0 && !(frame[p + 2] >= 'A' && frame[p + 2] <= 'Z')) continue;
    std::string candidate = frame.substr(p + 2);
    if (Crc(candidate) == HexValue(frame[p]) * 16 + HexValue(frame[p + 1])) {
      *text = candidate;
      return true;
    }
  }
  return false;
}

bool CrcHasLetter(const std::string& text) {
  std::string crc = CrcText(Crc(text), true);
  return crc[0] > '9' || crc[1] > '9';
}


}  // namespace

AmpMicroSim::AmpMicroSim(int modelWatts) : modelWatts_(modelWatts), physics_(modelWatts) {}

AmpMicroSim::~AmpMicroSim() { Stop(); }

bool AmpMicroSim::Start() {
  std::lock_guard<std::mutex> life(lifeMutex_);
  if (thread_.joinable()) return false;
  PtyLine line;
  if (!OpenPtyLine(&line)) return false;
  LoadCalibrationFiles();
  masterFd_ = line.master;
  slaveFd_ = line.slave;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devicePath_ = line.device;
  }
  stop_ = false;
  thread_ = std::thread(&AmpMicroSim::Run, this);
  return true;
}

void AmpMicroSim::Stop() {
  std::lock_guard<std::mutex> life(lifeMutex_);
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  PtyLine line{masterFd_, slaveFd_, ""};
  ClosePtyLine(&line);
  masterFd_ = slaveFd_ = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  devicePath_.clear();
}

std::string AmpMicroSim::DevicePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devicePath_;
}

bool AmpMicroSim::LinkInto(const std::string& realLinkPath) { return LinkDevice(DevicePath(), realLinkPath); }

void AmpMicroSim::InjectFault(AmpFault fault, int count, const char* onlyLetters) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(PendingFault{fault, count, onlyLetters != nullptr ? onlyLetters : ""});
}

void AmpMicroSim::SetLateReplyMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  lateReplyMs_ = std::max(ms, 0);
}

void AmpMicroSim::SetMeasurements(const AmpMeasurements& m) {
  std::lock_guard<std::mutex> lock(mutex_);
  measurements_ = m;
  fixedMeasurements_ = true;
}

void AmpMicroSim::UsePhysics() {
  std::lock_guard<std::mutex> lock(mutex_);
  fixedMeasurements_ = false;
}

void AmpMicroSim::SetDrive(double watts) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  physics_.SetDrive(watts);
}

void AmpMicroSim::SetTransmitting(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  transmitting_ = on;
}

void AmpMicroSim::SetRfFrequency(double hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  rfFreqHz_ = hz > 0 ? hz : 0;
}

void AmpMicroSim::SetAmbient(double celsius) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  physics_.SetAmbient(celsius);
}

void AmpMicroSim::SetTemperatures(double boardC, double heatSinkC) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  physics_.SetTemperatures(boardC, heatSinkC);
}

void AmpMicroSim::SetLoad(LoadReflection load) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  tuner_.reset();
  physics_.SetLoad(std::move(load));
}

void AmpMicroSim::SelectAntenna(const Antenna& antenna) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  if (tuner_) {
    tuner_->SelectAntenna(antenna);
    return;
  }
  tuner_ = std::make_shared<TunerAntennaModel>(antenna);
  physics_.SetLoad(LoadHookOf(tuner_));
}

void AmpMicroSim::SetCalibration(const SimCalibration& cal) {
  std::lock_guard<std::mutex> lock(mutex_);
  physics_.SetCalibration(cal);
}

void AmpMicroSim::LoadCalibrationFiles() {
  // The host's own /opt/set belongs to no simulated board.
  SimCalibration cal = BoardRootIsHost() ? SimCalibration{}
                                         : LoadSimCalibration(BoardPath("/opt/set/config.txt"),
                                                              BoardPath("/opt/set/config_offset.txt"));
  std::lock_guard<std::mutex> lock(mutex_);
  physics_.SetCalibration(std::move(cal));
}

void AmpMicroSim::SetModel(const AmpModel& model) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  physics_.SetModel(model);
}

void AmpMicroSim::HoldFanStill(bool still) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  fanStill_ = still;
}

void AmpMicroSim::SetTimeScale(double scale) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  timeScale_ = scale > 0 ? scale : 0;
}

void AmpMicroSim::SetSecondsPerStatus(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  secondsPerStatus_ = seconds > 0 ? seconds : 0;
}

void AmpMicroSim::AdvanceTime(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  physics_.Advance(seconds, ControlsOf(state_));
}

AmpTruth AmpMicroSim::Truth() {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  AmpTruth t;
  t.controls = ControlsOf(state_);
  t.op = physics_.Operate(t.controls);
  t.readings = physics_.Read(t.controls);
  t.boardC = physics_.BoardC();
  t.heatSinkC = physics_.HeatSinkC();
  t.ambientC = physics_.Ambient();
  t.seconds = physics_.Seconds();
  return t;
}

AmpControls AmpMicroSim::ControlsOf(const AmpMicroState& st) const {
  AmpControls c;
  c.transmitting = transmitting_;
  c.bypass = st.bypass;
  c.protection = st.protection;
  c.attenuatorStep = st.attenuatorStep;
  c.fanPercent = fanStill_ ? 0 : std::max(st.fanOutput[0], st.fanOutput[1]);
  c.freqHz = rfFreqHz_ > 0 ? rfFreqHz_ : st.freqHz > 0 ? static_cast<double>(st.freqHz) : 14.0e6;
  c.tuneWord = st.tuneWord;
  return c;
}

void AmpMicroSim::AdvanceClock() {
  int64_t now = BoardNowUs();
  double wall = static_cast<double>(now - clockUs_) / 1e6;
  clockUs_ = now;
  if (timeScale_ > 0 && wall > 0) physics_.Advance(wall * timeScale_, ControlsOf(state_));
}

void AmpMicroSim::SetCounterFrequency(long long hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  counterHz_ = hz;
}

void AmpMicroSim::SetResetFlag(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.resetFlag = on;
}

AmpMicroState AmpMicroSim::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::vector<std::string> AmpMicroSim::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(received_.begin(), received_.end());
}

size_t AmpMicroSim::ReceivedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return receivedCount_;
}

void AmpMicroSim::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  receivedCount_ = 0;
}

bool AmpMicroSim::WaitReceived(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return receivedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return receivedCount_ >= n; });
}

int AmpMicroSim::BadFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return badFrames_;
}

// The answering thread: collects bytes into frames up to ';', answers each frame, and sends the
// replies, holding late ones back until they are due.
void AmpMicroSim::Run() {
  struct Delayed {
    int64_t dueUs;  // board time
    std::string bytes;
  };
  std::vector<Delayed> delayed;
  std::string frame, outbox;
  while (!stop_) {
    int timeout = kPollMs;
    for (const Delayed& d : delayed) {
      int64_t left = (d.dueUs - BoardNowUs()) / 1000;
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, timeout));
    }
    short revents = 0;
    int ready = BoardPollFd(masterFd_, static_cast<short>(POLLIN | (outbox.empty() ? 0 : POLLOUT)), timeout, &revents);
    if (ready > 0 && (revents & POLLIN)) {
      char buffer[512];
      ssize_t n = read(masterFd_, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        frame += buffer[i];
        if (buffer[i] != ';' && frame.size() < kMaxFrame) continue;
        Reply reply = HandleFrame(frame);
        frame.clear();
        if (!reply.send) continue;
        if (reply.delayMs > 0)
          delayed.push_back(Delayed{BoardNowUs() + reply.delayMs * int64_t{1000}, reply.bytes});
        else
          outbox += reply.bytes;
      }
    } else if (ready > 0 && (revents & (POLLHUP | POLLERR))) {
      BoardSleepMs(kPollMs);  // no reader on the line: do not spin
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      AdvanceClock();
    }
    for (auto it = delayed.begin(); it != delayed.end();) {
      if (it->dueUs > BoardNowUs()) {
        ++it;
        continue;
      }
      outbox += it->bytes;
      it = delayed.erase(it);
    }
    if (!outbox.empty()) {
      ssize_t n = write(masterFd_, outbox.data(), outbox.size());
      if (n > 0) outbox.erase(0, static_cast<size_t>(n));
      if (outbox.size() > 64 * 1024) outbox.clear();  // nobody reads the line: forget old replies
    }
  }
}

void AmpMicroSim::SetTrace(FILE* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  trace_ = out;
}

AmpMicroSim::Reply AmpMicroSim::HandleFrame(const std::string& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reply reply = AnswerFrame(frame);
  if (trace_ != nullptr && reply.send) fprintf(trace_, "amp> %s\n", reply.bytes.c_str());
  return reply;
}

AmpMicroSim::Reply AmpMicroSim::AnswerFrame(const std::string& frame) {
  std::string text;
  if (frame.back() != ';' || !FrameText(frame, &text)) {
    ++badFrames_;
    return {};
  }
  if (trace_ != nullptr) fprintf(trace_, "amp< %s\n", text.c_str());
  received_.push_back(text);
  if (received_.size() > kMaxKept) received_.pop_front();
  ++receivedCount_;
  receivedCv_.notify_all();

  AmpMicroState next = state_;
  std::string answer = Answer(text, &next);
  std::string letters = text.substr(0, std::min<size_t>(2, text.size() - 1));
  AmpFault fault = AmpFault::NoReply;
  if (!TakeFault(letters, CrcHasLetter(answer), &fault)) {
    state_ = next;
    return Reply{true, CrcText(Crc(answer), true) + answer, 0};
  }
  switch (fault) {
    case AmpFault::NoReply:
      return {};
    case AmpFault::BadCrc:
      return Reply{true, CrcText(Crc(answer) ^ 0x5A, true) + answer, 0};
    case AmpFault::RefusedQuestion:
    case AmpFault::RefusedBang:
    case AmpFault::RefusedAmpersand: {
      char mark = fault == AmpFault::RefusedQuestion ? '?' : fault == AmpFault::RefusedBang ? '!' : '&';
      std::string refused = letters + mark + ";";
      return Reply{true, CrcText(Crc(refused), true) + refused, 0};
    }
    case AmpFault::LateReply:
      state_ = next;
      return Reply{true, CrcText(Crc(answer), true) + answer, std::max(lateReplyMs_, 1)};
    case AmpFault::Garbage:
      state_ = next;
      return Reply{true, GarbageBytes() + CrcText(Crc(answer), true) + answer, 0};
    case AmpFault::LowerCaseCrc:
      state_ = next;
      return Reply{true, CrcText(Crc(answer), false) + answer, 0};
  }
  return {};
}

bool AmpMicroSim::TakeFault(const std::string& letters, bool replyCrcHasLetter, AmpFault* fault) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->letters.empty() && it->letters != letters) continue;
    if (it->fault == AmpFault::LowerCaseCrc && !replyCrcHasLetter) continue;
    *fault = it->fault;
    if (--it->count == 0) faults_.erase(it);
    return true;
  }
  return false;
}

// The reply to one command text, applied to *st; a command the micro does not know, or one
// whose arguments do not fit, is refused with '?' and changes nothing (each command below
// checks its whole text before it touches the state).
std::string AmpMicroSim::Answer(const std::string& text, AmpMicroState* st) {
  if (text.size() < 3) return text.substr(0, text.size() - 1) + "?;";
  std::string letters = text.substr(0, 2), body = text.substr(2, text.size() - 3);
  std::string reply = Command(letters, body, st);
  return reply.empty() ? letters + "?;" : reply;
}

std::string AmpMicroSim::Command(const std::string& letters, const std::string& body, AmpMicroState* st) {
  const std::string echo = letters + body + ";";
  int values[4];
  if (letters == "VS") return body == "M" ? std::string("VSM") + kVersion + ";" : "";
  if (letters == "ST") {
    if (!body.empty()) return "";
    return fixedMeasurements_ ? StatusText(*st) : PhysicsStatusText(st);
  }
  if (letters == "TU") {
    if (body.empty()) return "TU" + std::to_string(st->tunerOn) + ";";
    if (Switch(body) < 0) return "";
    st->tunerOn = Switch(body);
    return echo;
  }
  if (letters == "SA") {
    if (body.size() != 1 || body[0] < '1' || body[0] > '3') return "";
    st->antennaOut = body[0] - '0';
    return echo;
  }
  if (letters == "AN") {
    if (body.size() != 1 || !IsDigits(body)) return "";
    st->antennaIn = body[0] - '0';
    return echo;
  }
  if (letters == "FM") return body.empty() ? "FM0" + Decimal(counterHz_, 11) + ";" : "";
  if (letters == "FA") {
    if (body.size() != 11 || !IsDigits(body)) return "";
    st->freqHz = atoll(body.c_str());
    return echo;
  }
  if (letters == "MT") {
    char word[16];
    snprintf(word, sizeof word, "%08X", static_cast<unsigned>(st->tuneWord));
    if (body.empty()) return std::string("MT") + word + ";";
    if (body.size() != 9 || body[0] != '1' || !IsHexText(body.substr(1))) return "";
    st->tuneWord = static_cast<uint32_t>(strtoul(body.c_str() + 1, nullptr, 16));
    return echo;
  }
  if (letters == "FS") {
    if (body.size() != 5 || !IsDigits(body)) return "";
    st->freqSensIn = body[0] - '0';
    st->freqPeriod = atoi(body.c_str() + 1);
    return echo;
  }
  if (letters == "CP") {
    if (body != "FFFF") return "";
    ++st->latchedCleared;
    st->latchedAlarms = 0;
    st->swrAlarm = false;
    return echo;
  }
  if (letters == "AT") {
    if (body.size() != 2 || (body[0] != '0' && body[0] != '1') || (body[1] != '0' && body[1] != '1')) return "";
    st->attenuatorStep = (body[0] - '0') * 2 + (body[1] - '0');
    return echo;
  }
  if (letters == "MP") {
    if (Switch(body) < 0) return "";
    st->protection = Switch(body) == 1;
    return echo;
  }
  if (letters == "AB") {
    if (Switch(body) < 0) return "";
    st->bypass = Switch(body) == 1;
    return echo;
  }
  if (letters == "TS") {
    if (!DecimalFields(body, 4, 4, values)) return "";
    std::copy(values, values + 4, st->thresholds);
    return echo;
  }
  if (letters == "PS") {
    if (!DecimalFields(body, 4, 4, values)) return "";
    std::copy(values, values + 4, st->ps);
    return echo;
  }
  if (letters == "GM") {
    if (!DecimalFields(body, 2, 4, values)) return "";
    std::copy(values, values + 2, st->gm);
    return echo;
  }
  if (letters == "FN") {
    if (body.size() != 4 || (body[0] != '1' && body[0] != '2') || !IsDigits(body.substr(1))) return "";
    st->fanMode = body[0] - '0';
    st->fanPercent = std::min(atoi(body.c_str() + 1), 100);
    st->fanOutput[st->fanMode - 1] = st->fanPercent;
    return echo;
  }
  if (letters == "SF") {
    if (body.size() != 7 || body.compare(0, 5, "30000") != 0 || !IsHexText(body.substr(5))) return "";
    st->filterMask = HexValue(body[5]) * 16 + HexValue(body[6]);
    return echo;
  }
  if (letters == "MR") {
    if (body != "0") return "";
    std::string reply = st->resetFlag ? "MR0;" : "MR1;";
    st->resetFlag = false;
    return reply;
  }
  if (letters == "GS") {
    if (body.empty()) return "GS" + st->generalSettings + ";";
    if (body.size() != 10) return "";
    st->generalSettings = body;
    return echo;
  }
  if (letters == "CM") {
    if (!IsMultiplier(body)) return "";
    st->multiplier = body;
    return echo;
  }
  if (letters == "ER") {
    if (body.size() != 4 || body.compare(0, 3, "000") != 0 || body[3] < '0' || body[3] > '3') return "";
    return "ER" + body + EepromText(body[3] - '0') + ";";
  }
  return "";
}

// "ST", the four state digits, the six measurements, the alarm byte (low nibble first), the
// last state digit, '0', the peak channel and ';'.
std::string AmpMicroSim::StatusText(const AmpMicroState& st) const {
  const AmpMeasurements& m = measurements_;
  int pads = ((st.attenuatorStep & 2) ? 8 : 0) | ((st.attenuatorStep & 1) ? 4 : 0);
  std::string text = "ST";
  text += HexDigit(pads | m.stateBits0);
  text += HexDigit((st.bypass ? 8 : 0) | m.stateBits1);
  for (int value : {m.adcIn, m.adcFwd, m.adcRefl, m.current, m.temp1, m.temp2}) text += Decimal(value, 4);
  text += HexDigit(m.alarmBits);
  text += HexDigit(m.alarmBits >> 4);
  text += HexDigit(m.state3);
  text += '0';
  text += Decimal(m.peak, 4);
  return text + ";";
}

// The status from the physics. The micro compares its counts with the TS thresholds; a count
// above its threshold, or an SWR above 3 at more than 1 W, latches the alarm and trips the
// amplifier into bypass until CPFFFF clears the latch (the bypass stays until AB0).
std::string AmpMicroSim::PhysicsStatusText(AmpMicroState* st) {
  physics_.Advance(secondsPerStatus_, ControlsOf(*st));
  AmpControls c = ControlsOf(*st);
  AmpOperatingPoint op = physics_.Operate(c);
  AmpReadings r = physics_.Read(c);
  int bits = 0;
  if (r.current > st->thresholds[3]) bits |= 0x01;
  if (r.adcRefl > st->thresholds[2]) bits |= 0x02;
  if (r.adcFwd > st->thresholds[1]) bits |= 0x04;
  if (r.adcIn > st->thresholds[0]) bits |= 0x20;
  bool swr = c.transmitting && !c.bypass && op.fwdW > 1 && op.swr > 3;
  if (bits != 0 || swr) {
    st->latchedAlarms |= bits;
    st->swrAlarm = st->swrAlarm || swr;
    st->bypass = true;
  }
  bool latched = st->latchedAlarms != 0 || st->swrAlarm;
  int pads = ((st->attenuatorStep & 2) ? 8 : 0) | ((st->attenuatorStep & 1) ? 4 : 0);
  std::string text = "ST";
  text += HexDigit(pads);
  text += HexDigit((c.transmitting ? 1 : 0) | (st->swrAlarm ? 2 : 0) | (latched ? 4 : 0) | (st->bypass ? 8 : 0));
  for (int value : {r.adcIn, r.adcFwd, r.adcRefl, r.current, r.temp1, r.temp2}) text += Decimal(value, 4);
  text += HexDigit(st->latchedAlarms);
  text += HexDigit(st->latchedAlarms >> 4);
  text += '0';
  text += '0';
  text += Decimal(r.peak, 4);
  return text + ";";
}

// The data of an EEPROM page as hex pairs, high nibble first.
std::string AmpMicroSim::EepromText(int page) const {
  std::string bytes;
  switch (page) {
    case 0:
      bytes = kEepromPage0;
      break;
    case 1:
      bytes = kEepromPage1;
      break;
    case 2:
      bytes = std::string{'\x01', modelWatts_ == 120 ? '1' : '0'} + kEepromPage2Tail;
      break;
    default:
      bytes = kEepromPage3;
      break;
  }
  std::string hex;
  for (char c : bytes) {
    hex += HexDigit(static_cast<unsigned char>(c) >> 4);
    hex += HexDigit(static_cast<unsigned char>(c));
  }
  return hex;
}

// A few bytes of line noise, from a small linear congruential generator.
std::string AmpMicroSim::GarbageBytes() {
  auto nextNoise = [this] {
    noise_ = noise_ * 1103515245u + 12345u;
    return noise_ >> 16;
  };
  std::string bytes(3 + nextNoise() % 6, ' ');
  for (char& c : bytes) c = kNoise[nextNoise() % (sizeof kNoise - 1)];
  return bytes;
}
