// The simulated amplifier micro-controller: answers the framed serial protocol on a pseudo-terminal.
#include "sim/amp_micro.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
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
  Crc8Hex(crc, upperCase, hex);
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

// The console names of the faults.
struct FaultNameRow {
  AmpFault fault;
  const char* name;
};
constexpr FaultNameRow kFaultNames[] = {
    {AmpFault::LateReply, "late"},          {AmpFault::NoReply, "noreply"},
    {AmpFault::BadCrc, "badcrc"},           {AmpFault::Garbage, "garbage"},
    {AmpFault::LowerCaseCrc, "lowercrc"},   {AmpFault::RefusedQuestion, "refused"},
    {AmpFault::RefusedBang, "refused!"},    {AmpFault::RefusedAmpersand, "refused&"},
};

const char* FaultName(AmpFault fault) {
  for (const FaultNameRow& row : kFaultNames)
    if (row.fault == fault) return row.name;
  return "?";
}

bool FaultOfName(const std::string& name, AmpFault* fault) {
  for (const FaultNameRow& row : kFaultNames) {
    if (name == row.name) {
      *fault = row.fault;
      return true;
    }
  }
  return false;
}

// A whole decimal number within [low, high].
bool ParseCount(const std::string& text, long low, long high, long* value) {
  if (text.size() > 9 || !IsDigits(text)) return false;
  *value = atol(text.c_str());
  return *value >= low && *value <= high;
}

bool CrcHasLetter(const std::string& text) {
  std::string crc = CrcText(Crc(text), true);
  return crc[0] > '9' || crc[1] > '9';
}


}  // namespace

AmpMicroSim::AmpMicroSim(int modelWatts) : PtyLine("amp"), modelWatts_(modelWatts), physics_(modelWatts) {
  clockUs_ = BoardNowUs();
}

AmpMicroSim::~AmpMicroSim() { Stop(); }

void AmpMicroSim::OnStart() { LoadCalibrationFiles(); }

void AmpMicroSim::InjectFault(AmpFault fault, int count, const char* onlyLetters) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(PendingFault{fault, count, onlyLetters != nullptr ? onlyLetters : ""});
}

void AmpMicroSim::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::string AmpMicroSim::PendingFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const PendingFault& f : faults_) {
    if (!text.empty()) text += ", ";
    text += std::string(FaultName(f.fault)) + " " + std::to_string(f.count);
    if (!f.letters.empty()) text += " " + f.letters;
  }
  return text.empty() ? "none" : text;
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
  fixedLoad_ = true;
  routedOutput_ = 0;
  physics_.SetLoad(std::move(load));
}

void AmpMicroSim::ConnectAntenna(int output, const Antenna& antenna) {
  if (output < 1 || output > 3) return;
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceClock();
  std::shared_ptr<TunerAntennaModel>& model = outputs_[output - 1];
  if (model)
    model->SelectAntenna(antenna);
  else
    model = std::make_shared<TunerAntennaModel>(antenna);
  // The outputs' models take over from a fixed load; the selected output's is routed afresh.
  fixedLoad_ = false;
  routedOutput_ = 0;
  RouteOutput();
}

bool AmpMicroSim::AntennaOn(int output, Antenna* antenna) {
  if (output < 1 || output > 3) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::shared_ptr<TunerAntennaModel>& model = outputs_[output - 1];
  if (!model) return false;
  *antenna = model->Selected();
  return true;
}

int AmpMicroSim::SelectedOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.antennaOut;
}

BestMatch AmpMicroSim::BestReachable() {
  std::shared_ptr<TunerAntennaModel> model;
  double hz;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fixedLoad_) model = outputs_[state_.antennaOut - 1];
    hz = ControlsOf(state_).freqHz;
  }
  if (!model) return BestMatch{TuneWordOf(0, 0, 3), 1.0};
  return model->BestReachable(hz);
}

// The antenna relay connects the tuner to one output: the physics' load becomes that output's
// antenna behind the tuner, or a plain 50 ohm termination.
void AmpMicroSim::RouteOutput() {
  if (fixedLoad_ || state_.antennaOut == routedOutput_) return;
  routedOutput_ = state_.antennaOut;
  const std::shared_ptr<TunerAntennaModel>& model = outputs_[routedOutput_ - 1];
  physics_.SetLoad(model ? LoadHookOf(model) : LoadReflection{});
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
  double seconds = static_cast<double>(now - clockUs_) / 1e6;
  clockUs_ = now;
  if (timeScale_ > 0 && seconds > 0) physics_.Advance(seconds * timeScale_, ControlsOf(state_));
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

int AmpMicroSim::BadFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return badFrames_;
}

// The answering thread: collects bytes into frames up to ';', answers each frame, and sends the
// replies, holding late ones back until they are due. Waits on the line, at most until the next
// late reply is due or one poll period has passed (the heat of the stage moves on meanwhile).
void AmpMicroSim::Serve(int fd) {
  struct Delayed {
    int64_t dueUs;
    std::string bytes;
  };
  std::vector<Delayed> delayed;
  std::string frame, outbox;
  auto send = [&](const std::string& bytes) {
    NoteSent(bytes);
    outbox += bytes;
  };
  while (!Stopping()) {
    int64_t timeoutUs = kPollMs * 1000;
    for (const Delayed& d : delayed) timeoutUs = std::clamp<int64_t>(d.dueUs - BoardNowUs(), 0, timeoutUs);
    short revents = 0;
    short events = static_cast<short>(POLLIN | (outbox.empty() ? 0 : POLLOUT));
    int ready = BoardPollFd(fd, events, (timeoutUs + 999) / 1000, &revents);
    if (ready > 0 && (revents & POLLIN)) {
      char buffer[512];
      ssize_t n = read(fd, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        frame += buffer[i];
        if (buffer[i] != ';' && frame.size() < kMaxFrame) continue;
        Reply reply = HandleFrame(frame);
        frame.clear();
        if (!reply.send) continue;
        if (reply.delayMs > 0)
          delayed.push_back(Delayed{BoardNowUs() + reply.delayMs * int64_t{1000}, reply.bytes});
        else
          send(reply.bytes);
      }
    } else if (ready > 0 && (revents & (POLLHUP | POLLERR))) {
      BoardSleepMs(kPollMs);  // no reader on the line: do not spin
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      AdvanceClock();
    }
    int64_t now = BoardNowUs();
    for (auto it = delayed.begin(); it != delayed.end();) {
      if (it->dueUs > now) {
        ++it;
        continue;
      }
      send(it->bytes);
      it = delayed.erase(it);
    }
    if (!outbox.empty()) {
      ssize_t n = write(fd, outbox.data(), outbox.size());
      if (n > 0) outbox.erase(0, static_cast<size_t>(n));
      if (outbox.size() > 64 * 1024) outbox.clear();  // nobody reads the line: forget old replies
    }
  }
}

AmpMicroSim::Reply AmpMicroSim::HandleFrame(const std::string& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AnswerFrame(frame);
}

AmpMicroSim::Reply AmpMicroSim::AnswerFrame(const std::string& frame) {
  std::string text;
  if (frame.back() != ';' || !FrameText(frame, &text)) {
    ++badFrames_;
    return {};
  }
  NoteReceived(text);
  AdvanceClock();  // the heat up to now belongs to the relays as they were

  AmpMicroState next = state_;
  std::string answer = Answer(text, &next);
  std::string letters = text.substr(0, std::min<size_t>(2, text.size() - 1));
  AmpFault fault = AmpFault::NoReply;
  if (!TakeFault(letters, CrcHasLetter(answer), &fault)) {
    Commit(next);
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
      Commit(next);
      return Reply{true, CrcText(Crc(answer), true) + answer, std::max(lateReplyMs_, 1)};
    case AmpFault::Garbage:
      Commit(next);
      return Reply{true, GarbageBytes() + CrcText(Crc(answer), true) + answer, 0};
    case AmpFault::LowerCaseCrc:
      Commit(next);
      return Reply{true, CrcText(Crc(answer), false) + answer, 0};
  }
  return {};
}

std::string AmpMicroSim::AnswerText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  NoteReceived(text);
  AdvanceClock();
  AmpMicroState next = state_;
  std::string answer = Answer(text, &next);
  Commit(next);
  return answer;
}

// The state a command left takes effect: relays, settings and the output the load belongs to.
void AmpMicroSim::Commit(const AmpMicroState& next) {
  state_ = next;
  RouteOutput();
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
  std::string reply = Execute(letters, body, st);
  return reply.empty() ? letters + "?;" : reply;
}

std::string AmpMicroSim::Execute(const std::string& letters, const std::string& body, AmpMicroState* st) {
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
    if (body == "1") {
      // A restart: every relay and setting goes back to its power-on value, the reset flag
      // included, so that the micro answers from now on as after power-up.
      *st = AmpMicroState{};
      return echo;
    }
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

std::string AmpMicroSim::Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "ampfault") return FaultCommand(line);
  if (verb == "antenna") return AntennaCommand(line);
  return "error: cannot do \"" + line + "\"";
}

// "ampfault" lists the faults to come; "ampfault KIND [N [LETTERS]]" adds one, "ampfault delay
// MS" sets the lateness, "ampfault clear" drops them all.
std::string AmpMicroSim::FaultCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb, kind, count, letters, extra;
  in >> verb >> kind >> count >> letters >> extra;
  auto bad = [&] { return "error: cannot do \"" + line + "\" (help lists the faults)"; };
  long value = 1;
  AmpFault fault;
  if (kind.empty()) return "amplifier faults to come: " + PendingFaults();
  if (kind == "clear" && count.empty()) {
    ClearFaults();
    return "amplifier faults cleared";
  }
  if (kind == "delay" && letters.empty()) {
    if (!ParseCount(count, 1, 60000, &value)) return bad();
    SetLateReplyMs(static_cast<int>(value));
    return "late replies come " + count + " ms late";
  }
  if (!FaultOfName(kind, &fault) || !extra.empty()) return bad();
  if (!count.empty() && !ParseCount(count, 1, 100000, &value)) return bad();
  if (!letters.empty() && (letters.size() != 2 || !isupper(static_cast<unsigned char>(letters[0])) ||
                           !isupper(static_cast<unsigned char>(letters[1]))))
    return bad();
  InjectFault(fault, static_cast<int>(value), letters.empty() ? nullptr : letters.c_str());
  return "amplifier faults to come: " + PendingFaults();
}

// "antenna" lists the outputs; "antenna [OUTPUT] KIND [CUT_HZ]" connects an antenna to an output,
// by default the one the antenna relay selects.
std::string AmpMicroSim::AntennaCommand(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.size() == 1) {
    int selected = SelectedOutput();
    std::string text = "antenna outputs:";
    for (int output = 1; output <= 3; ++output) {
      Antenna antenna;
      text += ' ';
      text += std::to_string(output);
      text += output == selected ? "* " : " ";
      text += AntennaOn(output, &antenna) ? AntennaText(antenna) : "50ohm";
    }
    return text;
  }
  size_t next = 1;
  long output = 0;
  if (ParseCount(words[next], 1, 3, &output)) ++next;
  Antenna antenna;
  long cut = 0;
  bool ok = next < words.size() && AntennaKindFromName(words[next].c_str(), &antenna.kind) &&
            (next + 1 == words.size() ||
             (next + 2 == words.size() && ParseCount(words[next + 1], 100000, 100000000, &cut)));
  if (!ok)
    return "error: antenna needs [1|2|3] dummy, dipole, vertical, longwire or doublet [cut frequency in Hz]";
  antenna.cutHz = static_cast<double>(cut);
  if (output == 0) output = SelectedOutput();
  ConnectAntenna(static_cast<int>(output), antenna);
  return "antenna " + std::to_string(output) + " " + AntennaText(antenna);
}

const char* AmpConsoleHelp() {
  return "ampfault                        the amplifier faults to come\n"
         "ampfault late|noreply|badcrc|garbage|lowercrc|refused|refused!|refused& [N [XX]]\n"
         "                                the next N replies (1 by default; only to commands XX)\n"
         "                                come late, not at all, with a wrong CRC, behind line\n"
         "                                noise, with a lower-case CRC, or refused with ? ! &\n"
         "ampfault delay MS               how late a late reply comes (2000 ms by default)\n"
         "ampfault clear                  drop the faults to come\n"
         "antenna                         the three antenna outputs (* the selected one)\n"
         "antenna [1|2|3] KIND [CUT_HZ]   connect an antenna (dummy, dipole, vertical, longwire,\n"
         "                                doublet; cut for CUT_HZ or for each band) to an output,\n"
         "                                by default the selected one\n";
}
