// The board's address, netmask, gateway and name server in the network interfaces file: reading, checking and rewriting them.
#include "system/lan_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "threads/threads.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/board_command_bounded.h"
#include "platform/board_root.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "system/lan_octets.h"

namespace {

// Longest a network restart may take before it is stopped (a DHCP interface waits for its lease).
constexpr int64_t kRestartLimitMs = 60000;

// Emptied at the start of each save, then filled either by a failed check or by the rollback. A
// save that ends in kLanSaveFailed leaves it empty. LanRefusalText hands out this buffer itself,
// so the next save changes the text under whoever kept the pointer.
char g_refusal[96];

// The two name server spellings share one text and one set of octets; they stay separate keys
// because Rewritten turns the second into the first.
enum class LanKey { None, Address, Netmask, Gateway, DnsNameservers, Nameserver };

// One line of the file: its text without the line end, and the line end itself.
struct Line {
  // Both views point into the string given to ForEachLine and last only as long as it is
  // unchanged. Joined, text and end give back the exact bytes of the line.
  std::string_view text;
  std::string_view end;
};

// Calls fn for every line of contents, the last one also when it has no line end.
template <typename Fn>
void ForEachLine(const std::string& contents, Fn fn) {
  std::string_view all(contents);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    size_t stop = nl == std::string_view::npos ? all.size() : nl;
    // A carriage return goes to the line end, so that "gateway\r\n" counts as a key without a
    // value and the return survives a rewrite. The test stop > pos keeps an empty line from
    // looking at the byte before it.
    size_t textEnd = stop > pos && all[stop - 1] == '\r' ? stop - 1 : stop;
    size_t next = nl == std::string_view::npos ? all.size() : nl + 1;
    fn(Line{all.substr(pos, textEnd - pos), all.substr(textEnd, next - textEnd)});
    pos = next;
  }
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Where a line's key starts and ends, and which of ours it is.
struct KeyedLine {
  LanKey key = LanKey::None;
  size_t keyStart = 0, keyEnd = 0;
};

// Follows the stanzas and tells which lines are the wired interface's: those of the stanza
// "iface <kLanInterface> inet ...", up to the next stanza word. The other interfaces' stanzas,
// the wired interface's IPv6 stanza and everything between stanzas are not ours. Options before
// the first stanza belong to no interface for ifupdown; a file that is only a list of options
// is taken as the wired interface's.
class StanzaTracker {
 public:
  KeyedLine Classify(std::string_view text) {
    KeyedLine k;
    size_t end = 0;
    std::string_view word = NextWord(text, &end);
    size_t start = end - word.size();
    if (word == "iface") {
      std::string_view name = NextWord(text, &end);
      std::string_view family = NextWord(text, &end);
      ours_ = name == kLanInterface && family == "inet";
      return k;
    }
    if (word == "auto" || word.starts_with("allow-") || word == "mapping" || word == "source" ||
        word == "source-directory" || word == "rename") {
      ours_ = false;
      return k;
    }
    if (!ours_) return k;
    k.keyStart = start;
    k.keyEnd = end;
    if (word == "address") k.key = LanKey::Address;
    else if (word == "netmask") k.key = LanKey::Netmask;
    else if (word == "gateway") k.key = LanKey::Gateway;
    else if (word == "dns-nameservers") k.key = LanKey::DnsNameservers;
    else if (word == "nameserver") k.key = LanKey::Nameserver;
    return k;
  }

 private:
  // The word after *pos (leading blanks skipped); *pos moves to its end.
  static std::string_view NextWord(std::string_view text, size_t* pos) {
    size_t start = *pos;
    while (start < text.size() && Blank(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !Blank(text[end])) ++end;
    *pos = end;
    return text.substr(start, end - start);
  }
  bool ours_ = true;
};

// The value of a keyed line: the rest after the blanks that end the key.
std::string_view ValueOf(std::string_view text, const KeyedLine& k) {
  // Trailing blanks and a second address stay in the value; only the blanks before it are skipped.
  size_t start = k.keyEnd;
  while (start < text.size() && Blank(text[start])) ++start;
  return text.substr(start);
}

bool EmptyValue(std::string_view text, const KeyedLine& k) {
  for (size_t i = k.keyEnd; i < text.size(); ++i)
    if (!Blank(text[i])) return false;
  return true;
}

void CopyValue(char* out, std::string_view value) {
  // 31 characters and the terminator fill the 32-byte fields of LanTexts; a longer value is cut.
  size_t n = value.size() < 31 ? value.size() : 31;
  memcpy(out, value.data(), n);
  out[n] = '\0';
}

char* TextOf(LanTexts* t, LanKey key) {
  switch (key) {
    case LanKey::Address: return t->ip;
    case LanKey::Netmask: return t->netmask;
    case LanKey::Gateway: return t->gateway;
    case LanKey::DnsNameservers:
    case LanKey::Nameserver: return t->dns;
    // Null tells ParseLanTexts that the line holds none of the keys.
    default: return nullptr;
  }
}

const uint8_t* OctetsOf(const LanValues& v, LanKey key) {
  switch (key) {
    case LanKey::Address: return v.ip;
    case LanKey::Netmask: return v.netmask;
    case LanKey::Gateway: return v.gateway;
    // Serves both name server spellings; RewriteLanContents handles None before it asks for
    // octets.
    default: return v.dns;
  }
}

bool IsNone(const LanValues& v, LanKey key) {
  if (key == LanKey::Gateway) return v.gatewayNone;
  if (key == LanKey::DnsNameservers || key == LanKey::Nameserver) return v.dnsNone;
  // Address and netmask have no "none" state, so their lines are always rewritten.
  return false;
}

// Called just for lines that receive a new address, so CheckLanValues judges the values that would
// really be written and ignores the octets of absent keys.
void NotePresent(LanKeysPresent* p, LanKey key) {
  if (p == nullptr) return;
  switch (key) {
    case LanKey::Address: p->ip = true; break;
    case LanKey::Netmask: p->netmask = true; break;
    case LanKey::Gateway: p->gateway = true; break;
    default: p->dns = true; break;
  }
}

// The line with the new address in place of the first one on it.
std::string Rewritten(std::string_view text, const KeyedLine& k, const uint8_t* octets) {
  size_t valueStart = k.keyEnd;
  while (valueStart < text.size() && Blank(text[valueStart])) ++valueStart;
  size_t valueEnd = valueStart;
  while (valueEnd < text.size() && (text[valueEnd] == '.' || (text[valueEnd] >= '0' && text[valueEnd] <= '9')))
    ++valueEnd;
  std::string line(text.substr(0, k.keyStart));
  line += k.key == LanKey::Nameserver ? std::string_view("dns-nameservers") : text.substr(k.keyStart, k.keyEnd - k.keyStart);
  std::string_view separator = text.substr(k.keyEnd, valueStart - k.keyEnd);
  // A key that stood alone on its line has no separator to copy, and without this space the
  // address would join the key.
  line += separator.empty() ? std::string_view(" ") : separator;
  char quad[16];
  snprintf(quad, sizeof quad, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
  line += quad;
  line += text.substr(valueEnd);
  return line;
}

bool ReadWholeFile(const std::string& path, std::string* out, mode_t* mode) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The permission bits are read from the open file so that a rewritten file can be given the same
  // ones.
  if (mode != nullptr) *mode = fstat(fd, &st) == 0 ? (st.st_mode & 07777) : kSettingsFileMode;
  out->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may change errno, which the caller logs as the reason for the failure.
      int saved = errno;
      close(fd);
      errno = saved;
      return n == 0;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
}

void ReportOpenFailure() {
  LogProgress("Error opening network connection configuration file. CODE: %d\n", errno);
}

// Replaces the file while /opt/set is writable; *roStatus receives the read-only remount's.
bool WriteInterfaces(const std::string& contents, mode_t mode, int* roStatus) {
  // Stays false if the callback never runs, so both results are needed to call the write done. A
  // failed read-only remount is reported through roStatus alone.
  bool written = false;
  bool writable = WithSettingsWritable(RwFailure::LogAndStderr, [&] {
    written = ReplaceFileSafely(BoardPath(kInterfacesPath), contents.data(), contents.size(), mode);
    if (!written) ReportOpenFailure();
  }, roStatus);
  return writable && written;
}

bool RestartNetwork() {
  BoundedRun run = RunBoardCommandBounded(BoardCommand::NetworkRestart, kRestartLimitMs, 256,
                                          [](const char* line) { LogProgress("%s\n", line); });
  // A restart stopped at the time limit counts as failed, just like a non-zero exit status; either
  // one makes SaveLanParam roll back.
  return !run.timedOut && run.status == 0;
}

uint32_t Word(const uint8_t* o) {
  return static_cast<uint32_t>(o[0]) << 24 | static_cast<uint32_t>(o[1]) << 16 | static_cast<uint32_t>(o[2]) << 8 | o[3];
}

bool Contiguous(uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

// An address no host on a LAN may use or be reached at, whatever the subnet.
bool Reserved(uint32_t a) { return a == 0 || (a >> 24) == 127 || (a >> 28) >= 14; }

}  // namespace

void SplitAddr(const char* text, uint8_t* octets) {
  if (text == nullptr || text[0] == '\0') return;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    const char* q = p;
    while (*q == ' ') ++q;
    unsigned value = 0;
    while (*q >= '0' && *q <= '9') value = value * 10 + static_cast<unsigned>(*q++ - '0');
    // Keeps the low 8 bits, so 300 becomes 44; a part without digits becomes 0.
    octets[i] = static_cast<uint8_t>(value);
    // Searches from the start of the part, not from where the digits ended, so other characters
    // before the dot are passed over.
    const char* dot = strchr(p, '.');
    if (dot == nullptr) return;
    p = dot + 1;
  }
}

// Each line overwrites its key's text, so the last one wins, even when it has no value. The
// callback gets an empty key name for the gateway and name server, which ReadLanParam uses to
// leave them out and log them itself.
void ParseLanTexts(const std::string& contents, LanTexts* out, void (*onValue)(const char*, const char*)) {
  *out = LanTexts{};
  StanzaTracker stanzas;
  ForEachLine(contents, [&](const Line& line) {
    KeyedLine k = stanzas.Classify(line.text);
    char* text = TextOf(out, k.key);
    if (text == nullptr) return;
    CopyValue(text, ValueOf(line.text, k));
    if (onValue != nullptr) onValue(k.key == LanKey::Address ? "ip" : k.key == LanKey::Netmask ? "NetMask" : "", text);
  });
}

// Only sets flags in present and never clears them, so the caller passes a fresh one.
std::string RewriteLanContents(const std::string& contents, const LanValues& values, LanKeysPresent* present) {
  std::string out;
  out.reserve(contents.size() + 64);
  StanzaTracker stanzas;
  ForEachLine(contents, [&](const Line& line) {
    KeyedLine k = stanzas.Classify(line.text);
    if (k.key == LanKey::None) {
      out += line.text;
    } else if (IsNone(values, k.key)) {
      // Returning here also skips appending the line end, so no blank line remains. A line that
      // still has a value is copied as it is.
      if (EmptyValue(line.text, k)) return;  // the line and its end are left out
      out += line.text;
    } else {
      NotePresent(present, k.key);
      out += Rewritten(line.text, k, OctetsOf(values, k.key));
    }
    out += line.end;
  });
  return out;
}

// Stops at the first bad value. The netmask comes first because the address and gateway tests
// below rely on it.
bool CheckLanValues(const LanValues& v, const LanKeysPresent& present, char* reason, size_t size) {
  char text[16];
  uint32_t ip = Word(v.ip), mask = Word(v.netmask);
  bool haveSubnet = present.ip && present.netmask;
  if (present.netmask) {
    SplitAddrInv(text, v.netmask);
    if (!Contiguous(mask)) {
      snprintf(reason, size, "netmask %s is not contiguous", text);
      return false;
    }
    if (mask == 0 || (~mask) < 3) {
      snprintf(reason, size, "netmask %s leaves no room for hosts", text);
      return false;
    }
  }
  if (present.ip) {
    SplitAddrInv(text, v.ip);
    bool edge = haveSubnet && ((ip & ~mask) == 0 || (ip & ~mask) == ~mask);
    if (Reserved(ip) || edge) {
      snprintf(reason, size, "address %s is not a usable host address", text);
      return false;
    }
  }
  if (present.gateway && !v.gatewayNone) {
    uint32_t gw = Word(v.gateway);
    SplitAddrInv(text, v.gateway);
    if (Reserved(gw) || (present.ip && gw == ip)) {
      snprintf(reason, size, "gateway %s is not usable", text);
      return false;
    }
    if (haveSubnet && ((gw & mask) != (ip & mask) || (gw & ~mask) == 0 || (gw & ~mask) == ~mask)) {
      snprintf(reason, size, "gateway %s is outside the subnet", text);
      return false;
    }
  }
  if (present.dns && !v.dnsNone) {
    uint32_t dns = Word(v.dns);
    SplitAddrInv(text, v.dns);
    // Loopback is accepted here, unlike for the address and gateway, and the name server may lie
    // outside the subnet.
    if (dns == 0 || (dns >> 28) >= 14) {
      snprintf(reason, size, "name server %s is not usable", text);
      return false;
    }
  }
  if (size > 0) reason[0] = '\0';
  return true;
}

const char* LanRefusalText() { return g_refusal; }

// If the file cannot be read, the texts, octets and flags all keep their earlier values.
int ReadLanParam() {
  std::string contents;
  if (!ReadWholeFile(BoardPath(kInterfacesPath), &contents, nullptr)) {
    ReportOpenFailure();
    return -1;
  }
  LanTexts t;
  ParseLanTexts(contents, &t, [](const char* key, const char* value) {
    if (key[0] != '\0') LogProgress("%s: %s\n", key, value);
  });
  snprintf(IP, sizeof IP, "%.15s", t.ip);
  snprintf(NetMask, sizeof NetMask, "%.15s", t.netmask);
  snprintf(Gateway, sizeof Gateway, "%.15s", t.gateway);
  snprintf(DNS, sizeof DNS, "%.15s", t.dns);
  // Split from the parsed text, not from the copy cut to 15 characters. Without an address line
  // the octets stay as they were.
  SplitAddr(t.ip, IP_v);
  SplitAddr(t.netmask, NetMask_v);
  if (t.gateway[0] != '\0') {
    SplitAddr(t.gateway, Gateway_v);
    Gateway_none = 0;
    LogProgress("gateway: %s\n", t.gateway);
  } else {
    // The octets keep their old contents; it is this flag that makes a save pass over them.
    Gateway_none = 1;
  }
  if (t.dns[0] != '\0') {
    SplitAddr(t.dns, DNS_v);
    DNS_none = 0;
    LogProgress("DNS: %s\n", t.dns);
  } else {
    DNS_none = 1;
  }
  LogProgress("ReadLanParam DNS_none=%d Gateway_none=%d\n", DNS_none, Gateway_none);
  return 0;
}

// Builds the new contents in memory and checks them before touching the file, then writes,
// restarts the network and, if that fails, goes back. The early returns start neither a restart
// nor a probe.
int SaveLanParam(Works* w) {
  g_refusal[0] = '\0';
  std::string old;
  mode_t mode = kSettingsFileMode;
  if (!ReadWholeFile(BoardPath(kInterfacesPath), &old, &mode)) {
    ReportOpenFailure();
    return kLanSaveFailed;
  }
  LanValues values{};
  memcpy(values.ip, IP_v, 4);
  memcpy(values.netmask, NetMask_v, 4);
  memcpy(values.gateway, Gateway_v, 4);
  memcpy(values.dns, DNS_v, 4);
  values.gatewayNone = Gateway_none != 0;
  values.dnsNone = DNS_none != 0;
  LanKeysPresent present;
  // Must run before the check, because it finds out which keys the file has.
  std::string next = RewriteLanContents(old, values, &present);
  if (!CheckLanValues(values, present, g_refusal, sizeof g_refusal)) {
    LogError("LAN settings not saved: %s", g_refusal);
    return kLanSaveRefused;
  }

  int roStatus = 0;
  if (!WriteInterfaces(next, mode, &roStatus)) return kLanSaveFailed;
  if (present.ip) {
    char line[32];
    snprintf(line, sizeof line, "address %d.%d.%d.%d\n", IP_v[0], IP_v[1], IP_v[2], IP_v[3]);
    LogProgress("--->new ip: %s \n", line);
  }

  // The network must come up with what the file now says; if it does not, the settings that
  // were in force go back, so that the board stays reachable as it was.
  bool restarted = RestartNetwork();
  if (!restarted) {
    LogError("network restart failed with the new LAN settings: the earlier settings are restored");
    int ignored = 0;
    // Writes back the bytes read at the start, so the earlier file returns exactly, comments
    // included. The network is restarted again only once they are in place.
    if (WriteInterfaces(old, mode, &ignored)) RestartNetwork();
    snprintf(g_refusal, sizeof g_refusal, "the network did not start with these settings");
  }
  BoardSleepMs(1000);
  // Runs after a rollback as well; a probe already under way is left to finish instead of starting
  // another.
  if (w->lanInfoBusy.load() == 0) StartThreadLANinfo(w);
  // A non-zero remount status still means that the new settings are in force.
  return restarted ? roStatus : kLanSaveRolledBack;
}
