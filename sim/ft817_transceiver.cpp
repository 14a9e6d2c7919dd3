// The simulated FT-817: a transceiver that answers the FT-817 CAT protocol (5-byte commands, BCD frequency) on a pseudo-terminal, with faults on demand.
#include "sim/ft817_transceiver.h"

#include <cstdio>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#include "platform/board_clock.h"

namespace {

// Plays the radio's end of a serial CAT link. Serve collects bytes into groups of five, Answer
// turns each group into a reply and updates the radio's state, and Serve sends the reply whole or
// byte by byte. Console lines go through Command to the same setters that tests call, and these
// share their fields with Answer under mutex_. The garbage and stray faults wait in those fields
// until a frequency request uses them up.
constexpr int kIdlePollMs = 20;
// The highest value eight decimal digits of 10 Hz can carry: 99,999,999 times 10.
constexpr long long kMaxHz = 999999990;
// The one byte with which the radio acknowledges a setting command.
const std::string kAck(1, '\0');

// Takes 0 to 99, one decimal digit for each half of the byte: 74 becomes 0x74.
uint8_t Bcd(int twoDigits) { return static_cast<uint8_t>((twoDigits / 10) << 4 | (twoDigits % 10)); }

// The reverse of Bcd. Halves above 9 are not refused: 0x4A gives 4 * 10 + 10 = 50.
int BcdValue(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

struct ModeName {
  const char* name;
  uint8_t code;
};
// The names the console takes; Ft817ConsoleHelp lists them again and has to be kept in step.
const ModeName kModes[] = {{"lsb", kFt817Lsb}, {"usb", kFt817Usb}, {"cw", kFt817Cw}, {"cwr", kFt817Cwr},
                           {"am", kFt817Am},   {"wfm", kFt817Wfm}, {"fm", kFt817Fm}, {"dig", kFt817Dig},
                           {"pkt", kFt817Pkt}};

// The whole text must be a decimal number: "12x" and "" are refused and leave *out alone. A minus
// sign passes, so callers check the range.
bool ParseNumber(const std::string& text, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

std::string Hex(const uint8_t* bytes, int n) {
  std::string text;
  char pair[4];
  for (int i = 0; i < n; ++i) {
    snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace

// For 7,074,000 Hz in USB the units are 707400, and the reply is 00 70 74 00 01 in hex.
std::string Ft817FrequencyReply(long long hz, uint8_t mode) {
  long long units = (hz < 0 ? 0 : hz > kMaxHz ? kMaxHz : hz) / 10;  // eight digits of 10 Hz
  std::string reply(5, '\0');
  // The lowest two digits come off first, so the bytes are filled from the last to the first.
  for (int i = 3; i >= 0; --i) {
    reply[i] = static_cast<char>(Bcd(static_cast<int>(units % 100)));
    units /= 100;
  }
  reply[4] = static_cast<char>(mode);
  return reply;
}

Ft817Sim::Ft817Sim() : PtyLine("ft817") {}

// Serve uses this class's members, so serving must end before they are destroyed; the base class's
// destructor would be too late.
Ft817Sim::~Ft817Sim() { Stop(); }

void Ft817Sim::SetFrequency(long long hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamps and then rounds down to what a reply can carry: 14,074,005 becomes 14,074,000.
  freqHz_ = (hz < 0 ? 0 : hz > kMaxHz ? kMaxHz : hz) / 10 * 10;
}

void Ft817Sim::SetMode(uint8_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

long long Ft817Sim::Frequency() {
  std::lock_guard<std::mutex> lock(mutex_);
  return freqHz_;
}

uint8_t Ft817Sim::Mode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

bool Ft817Sim::Transmitting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ptt_;
}

void Ft817Sim::SetSilent(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = on;
}

void Ft817Sim::InjectGarbage(int replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the number still pending rather than adding to it; 0 or less cancels the fault.
  garbage_ = replies < 0 ? 0 : replies;
}

void Ft817Sim::InjectStrayByte(int position, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Position 5 puts the byte behind the whole five-byte reply.
  strayAt_ = position < 0 ? 0 : position > 5 ? 5 : position;
  strayValue_ = value;
}

void Ft817Sim::SetByteDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  byteDelayMs_ = ms < 0 ? 0 : ms;
}

size_t Ft817Sim::FrequencyRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frequencyRequests_;
}

// The opcode is the last of the five bytes, c[4]; the parameters are c[0] to c[3].
std::string Ft817Sim::Answer(const uint8_t* c) {
  switch (c[4]) {
    case 0x03: {  // read frequency and mode
      // Counts while the radio is silent too, since Serve looks at silent_ only after this call.
      // Pending faults are used up in the same way.
      ++frequencyRequests_;
      std::string reply = Ft817FrequencyReply(freqHz_, mode_);
      if (garbage_ > 0) {
        --garbage_;
        reply[1] = static_cast<char>(0x4A);  // a nibble above 9: no BCD digit
        reply[2] = static_cast<char>(0xFC);
      }
      // Comes after the garbage, so one reply can carry both faults. With the defaults 00 70 74 00
      // 01 becomes 00 70 05 74 00 01, and -1 then disarms the fault.
      if (strayAt_ >= 0) {
        reply.insert(static_cast<size_t>(strayAt_), 1, static_cast<char>(strayValue_));
        strayAt_ = -1;
      }
      return reply;
    }
    case 0xE7:  // receive status: squelch open, S-meter 5
      return std::string(1, static_cast<char>(ptt_ ? 0xFF : 0x05));
    case 0xF7:  // transmit status: bit 7 clear while the transmitter is keyed
      return std::string(1, static_cast<char>(ptt_ ? 0x00 : 0xFF));
    case 0xBB:  // EEPROM read: the byte at the address and the next one; the sim's memory is blank
      return std::string(2, '\0');
    case 0x01: {  // set frequency: four BCD bytes of 10 Hz units
      long long units = 0;
      // The bytes 01 40 74 00 add up as 1, 140, 14074, 1407400 units, which is 14,074,000 Hz.
      for (int i = 0; i < 4; ++i) units = units * 100 + BcdValue(c[i]);
      freqHz_ = units * 10;
      return kAck;
    }
    case 0x07:  // set mode
      // Any code is kept as sent and comes back in the next frequency reply.
      mode_ = c[0];
      return kAck;
    case 0x08:  // PTT on
      ptt_ = true;
      return kAck;
    case 0x88:  // PTT off
      ptt_ = false;
      return kAck;
    case 0x00:  // lock on
      locked_ = true;
      return kAck;
    case 0x80:  // lock off
      locked_ = false;
      return kAck;
    default:  // clarifier, split, VFO toggle, power and the others: taken and acknowledged
      return kAck;
  }
}

void Ft817Sim::Serve(int fd) {
  uint8_t command[5];
  // Lives across reads, so a command that arrives in pieces is still put together. Only the byte
  // count separates commands: one extra byte shifts all that follow.
  int fill = 0;
  while (!Stopping()) {
    uint8_t buffer[64];
    ssize_t n = ReadFromLine(fd, buffer, sizeof buffer, kIdlePollMs);
    for (ssize_t i = 0; i < n && !Stopping(); ++i) {
      command[fill++] = buffer[i];
      if (fill < 5) continue;
      fill = 0;
      std::string reply;
      int delayMs;
      bool silent;
      {
        // Held for the answer and the copies of the settings alone; sending and sleeping below
        // would otherwise block the setters.
        std::lock_guard<std::mutex> lock(mutex_);
        reply = Answer(command);
        delayMs = byteDelayMs_;
        silent = silent_;
      }
      char opcode[4];
      snprintf(opcode, sizeof opcode, "%02X", command[4]);
      // Noted before the silent check, so that unanswered commands are on record too. Setting
      // 14.074 MHz reads "01 01407400".
      NoteReceived(std::string(opcode) + " " + Hex(command, 4));
      if (silent || reply.empty()) continue;
      if (delayMs == 0) {
        WriteToLine(fd, reply);
      } else {
        for (char byte : reply) {
          // The first byte is delayed as well: at 100 ms a five-byte reply takes 500 ms of board
          // time, and no further command is read meanwhile.
          BoardSleepMs(delayMs);
          WriteToLine(fd, std::string(1, byte));
        }
      }
      if (Tracing()) NoteSent(Hex(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(reply.size())));
    }
  }
}

// A fourth word in extra makes the line an error, so that a mistyped command is not half obeyed.
std::string Ft817Sim::Command(const std::string& line) {
  std::istringstream in(line);
  std::string device, verb, arg, extra;
  in >> device >> verb >> arg >> extra;
  long long value = 0;
  auto bad = [&] { return "error: cannot do \"" + line + "\"\n"; };
  if (device != "ft817" || !extra.empty()) return bad();
  // Out of range is an error here, where SetFrequency would clamp without a word.
  if (verb == "freq" && ParseNumber(arg, &value) && value >= 0 && value <= kMaxHz) {
    SetFrequency(value);
  } else if (verb == "mode") {
    for (const ModeName& m : kModes) {
      if (arg == m.name) {
        SetMode(m.code);
        return "";
      }
    }
    return bad();
  } else if (verb == "silent" && (arg == "on" || arg == "off")) {
    SetSilent(arg == "on");
  } else if (verb == "garbage" && ParseNumber(arg, &value) && value >= 0) {
    InjectGarbage(static_cast<int>(value));
  } else if (verb == "stray" && (arg.empty() || (ParseNumber(arg, &value) && value >= 0 && value <= 5))) {
    // The empty word is tested first because ParseNumber refuses it; it stands for position 2.
    InjectStrayByte(arg.empty() ? 2 : static_cast<int>(value));
  } else if (verb == "slow" && ParseNumber(arg, &value) && value >= 0 && value <= 10000) {
    SetByteDelayMs(static_cast<int>(value));
  } else {
    return bad();
  }
  return "";
}

const char* Ft817ConsoleHelp() {
  return "FT-817 (serial CAT):\n"
         "ft817 freq HZ                   set its frequency\n"
         "ft817 mode lsb|usb|cw|cwr|am|wfm|fm|dig|pkt\n"
         "ft817 silent on|off             stop or resume answering\n"
         "ft817 garbage N                 the next N replies carry bytes that are not BCD\n"
         "ft817 stray [POS]               one stray byte before byte POS (0..5, default 2) of the next reply\n"
         "ft817 slow MS                   each reply byte MS ms after the one before (0: at once)\n";
}
