// The control port's text protocol, the one of Hamlib's network amplifier daemon: one line of commands in, the answer text out; no sockets here.
#include "remote/ampctl_answer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The levels the port reads, in the order "l ?" lists them. Hamlib also defines NH and PF (the
// tuner's inductance and capacitance in physical units), which this amplifier does not measure.
enum class Level { Swr, PwrInput, PwrForward, PwrReflected, PwrPeak, Fault, Warning };
struct LevelName {
  const char* name;
  Level level;
};
constexpr LevelName kLevels[] = {
    {"SWR", Level::Swr},           {"PWRINPUT", Level::PwrInput}, {"PWRFORWARD", Level::PwrForward},
    {"PWRREFLECTED", Level::PwrReflected}, {"PWRPEAK", Level::PwrPeak}, {"FAULT", Level::Fault},
    {"WARNING", Level::Warning},
};

enum class Cmd { SetFreq, GetFreq, GetLevel, SetLevel, SendCmd, DumpState, DumpCaps, GetInfo, Reset,
                 SetPowerstat, GetPowerstat, Quit };
struct CmdName {
  char shortName;  // '\0': long name only
  const char* longName;
  int arguments;
  Cmd cmd;
};
constexpr CmdName kCommands[] = {
    {'F', "set_freq", 1, Cmd::SetFreq},       {'f', "get_freq", 0, Cmd::GetFreq},
    {'l', "get_level", 1, Cmd::GetLevel},     {'L', "set_level", 2, Cmd::SetLevel},
    {'w', "send_cmd", 1, Cmd::SendCmd},       {'\0', "dump_state", 0, Cmd::DumpState},
    {'1', "dump_caps", 0, Cmd::DumpCaps},     {'_', "get_info", 0, Cmd::GetInfo},
    {'R', "reset", 1, Cmd::Reset},            {'\0', "set_powerstat", 1, Cmd::SetPowerstat},
    {'\0', "get_powerstat", 0, Cmd::GetPowerstat}, {'q', "quit", 0, Cmd::Quit},
    {'Q', "quit", 0, Cmd::Quit},
};

// Room kept free for one more answer; a line whose answers would not fit stops there.
constexpr size_t kAnswerRoom = 768;
constexpr int kMaxTokens = static_cast<int>(kAmpctlLineMax / 2 + 1);

struct Token {
  const char* text;
  size_t length;
};

bool Same(const Token& t, const char* text) { return strlen(text) == t.length && memcmp(t.text, text, t.length) == 0; }

void Put(AmpctlAnswer* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Put(AmpctlAnswer* out, const char* format, ...) {
  size_t room = sizeof out->text - out->length;
  if (room <= 1) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out->text + out->length, room, format, args);
  va_end(args);
  if (n < 0) return;
  out->length += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// A whole decimal number and nothing else.
bool WholeNumber(const Token& t, long* value) {
  if (t.length == 0 || t.length > 20) return false;
  char text[24];
  memcpy(text, t.text, t.length);
  text[t.length] = '\0';
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0') return false;
  *value = v;
  return true;
}

const CmdName* FindCommand(const Token& t) {
  if (t.length >= 2 && t.text[0] == '\\') {
    Token name{t.text + 1, t.length - 1};
    for (const CmdName& c : kCommands)
      if (Same(name, c.longName)) return &c;
    return nullptr;
  }
  if (t.length != 1) return nullptr;
  for (const CmdName& c : kCommands)
    if (c.shortName != '\0' && c.shortName == t.text[0]) return &c;
  return nullptr;
}

// One answer being written: plain, or extended with its separator.
struct Reply {
  AmpctlAnswer* out;
  char separator;  // '\0' plain
};

// The extended answer's first part: the command's name and its arguments.
void Header(const Reply& r, const CmdName& c, const Token* args, int count) {
  if (r.separator == '\0') return;
  Put(r.out, "%s:", c.longName);
  for (int i = 0; i < count; ++i) Put(r.out, " %.*s", static_cast<int>(args[i].length), args[i].text);
  Put(r.out, "%c", r.separator);
}

// A value line: extended answers name it (when a label is given) and end it with the separator.
void Value(const Reply& r, const char* label, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Value(const Reply& r, const char* label, const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (r.separator == '\0') {
    Put(r.out, "%s\n", text);
  } else if (label != nullptr) {
    Put(r.out, "%s: %s%c", label, text, r.separator);
  } else {
    Put(r.out, "%s%c", text, r.separator);
  }
}

// The end of an answer: a plain query answers only its value, or "RPRT n" when it fails; a change
// and every extended answer end with "RPRT n".
void Result(const Reply& r, int code, bool query) {
  if (r.separator == '\0' && query && code == kAmpctlOk) return;
  Put(r.out, "RPRT %d\n", code);
}

long Watts(float w) { return std::isfinite(w) && w > 0 ? lroundf(w) : 0; }

int AnswerLevel(const Reply& r, const Token& name, const AmpctlView& v) {
  if (Same(name, "?")) {
    // The list is its own answer, plain in either mode, as Hamlib's daemon sends it.
    for (const LevelName& l : kLevels) Put(r.out, "%s ", l.name);
    Put(r.out, "\n");
    return 1;
  }
  for (const LevelName& l : kLevels) {
    if (!Same(name, l.name)) continue;
    switch (l.level) {
      case Level::Swr: Value(r, nullptr, "%f", std::isfinite(v.swr) ? static_cast<double>(v.swr) : 0.0); break;
      case Level::PwrInput: Value(r, nullptr, "%ld", Watts(v.pwrInput)); break;
      case Level::PwrForward: Value(r, nullptr, "%ld", Watts(v.pwrFwd)); break;
      case Level::PwrReflected: Value(r, nullptr, "%ld", Watts(v.pwrRefl)); break;
      case Level::PwrPeak: Value(r, nullptr, "%ld", Watts(v.pwrPeak)); break;
      case Level::Fault: Value(r, nullptr, "%s", v.fault); break;
      case Level::Warning: Value(r, nullptr, "%s", v.warning); break;
    }
    return kAmpctlOk;
  }
  if (Same(name, "NH") || Same(name, "PF")) return kAmpctlNotAvailable;
  return kAmpctlInvalid;
}

int SetPowerstat(const Token& arg, const AmpctlPeer& peer) {
  long state = 0;
  if (!WholeNumber(arg, &state)) return kAmpctlInvalid;
  switch (state) {
    case kAmpctlPowerStandby: return peer.change(peer.context, AmpctlChange::Standby);
    case kAmpctlPowerOperate: return peer.change(peer.context, AmpctlChange::Operate);
    case kAmpctlPowerOff:
    case kAmpctlPowerOn:
      // The amplifier is switched on and off at its own key only.
      return kAmpctlNotAvailable;
    default: return kAmpctlInvalid;
  }
}

// Hamlib's reset tokens: 0 memory, 1 fault, 2 the amplifier. Only the fault reset is offered,
// the same recovery as the panel's reset key.
int Reset(const Token& arg, const AmpctlPeer& peer) {
  long which = 0;
  if (!WholeNumber(arg, &which)) return kAmpctlInvalid;
  if (which == 1) return peer.change(peer.context, AmpctlChange::ErrorReset);
  if (which == 0 || which == 2) return kAmpctlNotAvailable;
  return kAmpctlInvalid;
}

void DumpCaps(const Reply& r) {
  Put(r.out, "Caps dump for model:\t2\nModel name:\t\tVexmor\nMfg name:\t\tVexmor\nAmp type:\t\tOther\n"
             "Port type:\t\tNetwork link\nGet level: ");
  for (const LevelName& l : kLevels) Put(r.out, "%s ", l.name);
  Put(r.out, "\nCan set Conf:\t\tN\nCan get Conf:\t\tN\nCan Reset:\t\tY\nCan get Info:\t\tY\n\n");
}

// Answers one command with its arguments.
void Answer(const CmdName& c, const Token* args, char separator, const AmpctlPeer& peer, bool* viewTaken,
            AmpctlView* view, AmpctlAnswer* out) {
  Reply r{out, separator};
  if (c.cmd == Cmd::Quit) {
    out->close = true;
    return;
  }
  Header(r, c, args, c.arguments);
  auto current = [&]() -> const AmpctlView& {
    if (!*viewTaken) {
      peer.view(peer.context, view);
      *viewTaken = true;
    }
    return *view;
  };
  int code = kAmpctlOk;
  bool query = true;
  switch (c.cmd) {
    case Cmd::GetFreq: Value(r, "Frequency(Hz)", "%lld", static_cast<long long>(current().freqHz)); break;
    case Cmd::GetLevel:
      code = AnswerLevel(r, args[0], current());
      if (code == 1) {  // the level list
        if (separator != '\0') Put(out, "RPRT %d\n", kAmpctlOk);
        return;
      }
      break;
    case Cmd::GetInfo: Value(r, "Info", "%s", current().info); break;
    case Cmd::GetPowerstat: Value(r, "Power Status", "%d", current().powerStat); break;
    case Cmd::DumpState:
      if (separator == '\0') {
        Put(out, "0\n");
      } else {
        Value(r, "ampctld Protocol Ver", "0");
        Value(r, "Amplifier Model", "vexmor");
      }
      break;
    case Cmd::DumpCaps:
      DumpCaps(r);
      query = false;
      break;
    case Cmd::SetPowerstat:
      code = SetPowerstat(args[0], peer);
      query = false;
      if (code == kAmpctlOk) *viewTaken = false;  // a later query on the line sees the change
      break;
    case Cmd::Reset:
      code = Reset(args[0], peer);
      query = false;
      if (code == kAmpctlOk) *viewTaken = false;
      break;
    case Cmd::SetFreq:
    case Cmd::SetLevel:
    case Cmd::SendCmd:
      // The frequency follows the transceiver; levels, thresholds and raw amplifier commands are
      // not the port's to change.
      code = kAmpctlNotAvailable;
      query = false;
      break;
    case Cmd::Quit: break;
  }
  Result(r, code, query);
}

int Tokens(const char* line, size_t length, Token* tokens) {
  int count = 0;
  size_t i = 0;
  while (i < length && count < kMaxTokens) {
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= length) break;
    size_t start = i;
    while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    tokens[count++] = Token{line + start, i - start};
  }
  return count;
}

}  // namespace

void AmpctlAnswerLine(const char* line, size_t length, const AmpctlPeer& peer, AmpctlAnswer* out) {
  out->length = 0;
  out->close = false;
  out->text[0] = '\0';
  if (length > kAmpctlLineMax) length = kAmpctlLineMax;
  Token tokens[kMaxTokens];
  int count = Tokens(line, length, tokens);
  AmpctlView view{};
  bool viewTaken = false;
  for (int i = 0; i < count && !out->close;) {
    if (sizeof out->text - out->length < kAnswerRoom) break;
    Token t = tokens[i++];
    if (t.text[0] == '#') break;  // a comment runs to the end of the line
    char separator = '\0';
    if (t.text[0] != '\0' && strchr("+;|,", t.text[0]) != nullptr) {
      separator = t.text[0] == '+' ? '\n' : t.text[0];
      ++t.text;
      --t.length;
      if (t.length == 0) continue;
    }
    const CmdName* c = FindCommand(t);
    if (c == nullptr) {
      Put(out, "RPRT %d\n", kAmpctlNotImplemented);
      continue;
    }
    if (count - i < c->arguments) {
      Put(out, "RPRT %d\n", kAmpctlInvalid);
      break;
    }
    Answer(*c, tokens + i, separator, peer, &viewTaken, &view, out);
    i += c->arguments;
  }
}
