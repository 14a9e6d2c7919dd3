// Tests of the LAN settings: reading the four values of the interfaces file, checking them, and rewriting only their lines.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "record/works.h"
#include "panel/menu_items.h"
#include "panel/parameter_edit.h"
#include "record/panel_state.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "system/lan_octets.h"
#include "system/lan_settings.h"
#include "test_support.h"

namespace {

using Octets = std::vector<int>;

Octets Of(const uint8_t* o) { return {o[0], o[1], o[2], o[3]}; }

// The list must hold four numbers; each is cut to 8 bits.
void Set(uint8_t* o, Octets v) {
  for (int i = 0; i < 4; ++i) o[i] = static_cast<uint8_t>(v[static_cast<size_t>(i)]);
}

// What Debian's own reader makes of an interfaces file: the interfaces it lists (auto and
// allow-hotplug) and eth0's IPv4 options; "error" holds its complaint when it refuses the file.
struct Ifquery {
  std::vector<std::string> listed;
  // Keyed by option name; looking up an option the file lacks gives an empty text, which then
  // fails the comparison.
  std::map<std::string, std::string> eth0;
  std::string error;
};

// The IPv4 options ifupdown reads for one interface of the file; "error" holds its complaint.
std::map<std::string, std::string> IfqueryOptions(const std::string& path, const std::string& name,
                                                  std::string* error) {
  // Writes to error when ifquery fails and leaves it alone otherwise, so one string can collect
  // the complaint over several calls. On failure the map is empty.
  std::map<std::string, std::string> options;
  int status = 0;
  // The error stream is merged into the output, which makes the complaint available as text. The
  // path stands in single quotes and must not contain one itself.
  std::string out = RunCommand("ifquery --interfaces '" + path + "' " + name + " 2>&1", &status);
  if (status != 0) {
    *error = out;
    return options;
  }
  for (const std::string& line : SplitLines(out)) {
    size_t colon = line.find(": ");
    // The IPv4 stanza's options come first; an IPv6 stanza's of the same name follow.
    if (colon != std::string::npos) options.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  return options;
}

// The two listings are joined with &&, so a file refused by the first is reported at once. The
// auto interfaces come before the hotplug ones in the result, whatever their order in the file.
Ifquery AskIfquery(const std::string& path) {
  Ifquery q;
  int status = 0;
  std::string out = RunCommand("ifquery --interfaces '" + path + "' --list 2>&1 && ifquery --interfaces '" + path +
                                   "' --list --allow=hotplug 2>&1",
                               &status);
  if (status != 0) {
    q.error = out;
    return q;
  }
  q.listed = SplitLines(out);
  // A file can pass the listing and still be refused here, when eth0's own options are read, so
  // the same error field is filled.
  q.eth0 = IfqueryOptions(path, "eth0", &q.error);
  return q;
}

// Lines of a text with their line ends, so that a changed end shows as a changed line.
std::vector<std::string> RawLines(const std::string& text) {
  // "a\nb" gives "a\n" and "b". A line end at the end of the text adds no empty line, and an empty
  // text gives no lines. Joined together, the pieces are the text again.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // Without a further line end the piece runs to the end of the text. Adding 1 to npos would
    // wrap to 0 and the loop would start over.
    size_t next = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, next - pos));
    pos = next;
  }
  return lines;
}

// The board root with an interfaces file, the network restart of the stand-ins, and a record.
struct LanBoard {
  explicit LanBoard(const std::string& contents) {
    root.WriteFile(kInterfacesPath, contents);
    SetBoardClockScale(0.01);  // the save's pause after the restart
  }
  // The clock scale holds for the whole process, so it is put back for the tests that follow.
  ~LanBoard() { SetBoardClockScale(1.0); }
  std::string File() const { return root.ReadFile(kInterfacesPath); }
  // The file's place in the host's own file system, for programs such as ifquery that know nothing
  // of the board root.
  std::string Path() const { return root.Real(kInterfacesPath); }
  // Declared before the record, so the root exists when the record is built and is still there
  // when the record goes.
  TempBoardRoot root;
  TestWorks w;
};

constexpr const char kBasic[] =
    "auto eth0\n"
    "iface eth0 inet static\n"
    "address 192.168.1.100\n"
    "netmask 255.255.255.0\n"
    "gateway 192.168.1.1\n"
    "dns-nameservers 8.8.8.8\n";

}  // namespace

TEST(LanSettings, SplitAddrReadsUpToFourParts) {
  struct Case {
    const char* text;
    Octets start, octets;
  } cases[] = {
      {"192.168.1.100", {9, 9, 9, 9}, {192, 168, 1, 100}},
      {"", {9, 9, 9, 9}, {9, 9, 9, 9}},                   // an empty text changes nothing
      {"10.1", {9, 9, 9, 9}, {10, 1, 9, 9}},              // only the leading octets
      {" 1. 2.3x.4/24", {0, 0, 0, 0}, {1, 2, 3, 4}},      // spaces skipped, digits up to the first other
      {"300.256.1.1", {0, 0, 0, 0}, {44, 0, 1, 1}},       // kept in 8 bits
      {"8.8.8.8 1.1.1.1", {0, 0, 0, 0}, {8, 8, 8, 8}},    // a second name server is not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t o[4];
    // The 9s show which octets the call left alone: "10.1" sets two and keeps two. A part above
    // 255 keeps its low 8 bits, so 300 becomes 300 - 256 = 44 and 256 becomes 0.
    Set(o, c.start);
    SplitAddr(c.text, o);
    EXPECT_EQ(Of(o), c.octets);
  }
}

TEST(LanSettings, ReadsTheFourValuesAndWhichHaveNone) {
  struct Case {
    const char* what;
    std::string file;
    Octets ip, netmask, gateway, dns;
    int gatewayNone, dnsNone;
  } cases[] = {
      {"stanza", kBasic, {192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 1}, {8, 8, 8, 8}, 0, 0},
      {"gateway key and one space", "address 10.0.0.2\nnetmask 255.0.0.0\ngateway \nnameserver 1.1.1.1\n",
       {10, 0, 0, 2}, {255, 0, 0, 0}, {7, 7, 7, 7}, {1, 1, 1, 1}, 1, 0},
      {"no gateway line, last line without end", "address 10.0.0.2\nnetmask 255.255.255.0",
       {10, 0, 0, 2}, {255, 255, 255, 0}, {7, 7, 7, 7}, {7, 7, 7, 7}, 1, 1},
      {"indented by spaces and tabs", "iface eth0 inet static\n    address 10.1.2.3\n\tnetmask 255.255.0.0\n",
       {10, 1, 2, 3}, {255, 255, 0, 0}, {7, 7, 7, 7}, {7, 7, 7, 7}, 1, 1},
      {"tabs after the key, blanks only as value", "address\t\t10.1.2.3\ngateway \t\ndns-nameservers  \n",
       {10, 1, 2, 3}, {0, 0, 0, 0}, {7, 7, 7, 7}, {7, 7, 7, 7}, 1, 1},
      {"the last occurrence counts", "address 10.0.0.1\naddress 10.0.0.9\n", {10, 0, 0, 9}, {0, 0, 0, 0},
       {7, 7, 7, 7}, {7, 7, 7, 7}, 1, 1},
      {"IPv6 stanza passed over",
       "iface eth0 inet static\naddress 10.0.0.5\niface eth0 inet6 static\naddress fd00::5\nnetmask 64\n"
       "gateway fd00::1\nauto wlan0\n",
       {10, 0, 0, 5}, {0, 0, 0, 0}, {7, 7, 7, 7}, {7, 7, 7, 7}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanBoard b(c.file);
    Set(IP_v, {0, 0, 0, 0});
    Set(NetMask_v, {0, 0, 0, 0});
    Set(Gateway_v, {7, 7, 7, 7});
    Set(DNS_v, {7, 7, 7, 7});
    ASSERT_EQ(ReadLanParam(), 0);
    EXPECT_EQ(Of(IP_v), c.ip);
    EXPECT_EQ(Of(NetMask_v), c.netmask);
    EXPECT_EQ(Of(Gateway_v), c.gateway);
    EXPECT_EQ(Of(DNS_v), c.dns);
    // The flag is 1 both for a missing line and for a key with blanks behind it. It is what tells
    // "no gateway" apart, since the octets keep their earlier content.
    EXPECT_EQ(Gateway_none, c.gatewayNone);
    EXPECT_EQ(DNS_none, c.dnsNone);
  }
}

TEST(LanSettings, MissingFileLeavesTheValuesEmpty) {
  TempBoardRoot root;
  Set(IP_v, {0, 0, 0, 0});
  EXPECT_EQ(ReadLanParam(), -1);
  EXPECT_EQ(Of(IP_v), (Octets{0, 0, 0, 0}));
  TestWorks w;
  // A save needs the existing file to work from. It reports failure and must not create a new one.
  EXPECT_EQ(SaveLanParam(w.get()), kLanSaveFailed);
  EXPECT_FALSE(root.Exists(kInterfacesPath));
}

TEST(LanSettings, SaveRewritesOnlyTheLinesOfTheChangedKeys) {
  // Put before the options of most cases, because ifupdown accepts options just inside an iface
  // stanza.
  const std::string head = "auto eth0\niface eth0 inet static\n";
  struct Case {
    const char* what;
    std::string before;
    // A function and not a set of values, because the edit has to run after ReadLanParam, which
    // fills the globals from the file and would overwrite it.
    std::function<void()> edit;
    std::string after;
    const char* address;  // eth0's address as ifupdown reads the saved file
  } cases[] = {
      {"last octet of the address", kBasic, [] { IP_v[3] = 101; },
       std::string(kBasic).replace(std::string(kBasic).find("192.168.1.100"), 13, "192.168.1.101"), "192.168.1.101"},
      {"gateway without value stays without, whatever its octets",
       head + "address 10.0.0.2\nnetmask 255.0.0.0\ngateway \n", [] { Set(Gateway_v, {10, 0, 0, 1}); },
       // ifupdown refuses a file with an option without value: the empty line goes.
       head + "address 10.0.0.2\nnetmask 255.0.0.0\n", "10.0.0.2"},
      {"nameserver written as dns-nameservers", head + "address 10.0.0.2\nnetmask 255.0.0.0\nnameserver 1.1.1.1\n",
       [] { Set(DNS_v, {9, 9, 9, 9}); }, head + "address 10.0.0.2\nnetmask 255.0.0.0\ndns-nameservers 9.9.9.9\n",
       "10.0.0.2"},
      {"indentation, separator and further name servers kept",
       head + "\taddress\t10.0.0.2\n  netmask 255.0.0.0\n\tdns-nameservers 1.1.1.1 8.8.8.8\n", [] { IP_v[3] = 3; },
       head + "\taddress\t10.0.0.3\n  netmask 255.0.0.0\n\tdns-nameservers 1.1.1.1 8.8.8.8\n", "10.0.0.3"},
      {"no gateway line: none added", head + "address 10.0.0.2\nnetmask 255.0.0.0",
       [] { Set(Gateway_v, {10, 0, 0, 1}); }, head + "address 10.0.0.2\nnetmask 255.0.0.0", "10.0.0.2"},
      {"carriage returns kept", "auto eth0\r\niface eth0 inet static\r\naddress 10.0.0.2\r\nnetmask 255.0.0.0\r\n",
       [] { IP_v[3] = 4; }, "auto eth0\r\niface eth0 inet static\r\naddress 10.0.0.4\r\nnetmask 255.0.0.0\r\n",
       "10.0.0.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanBoard b(c.before);
    ASSERT_EQ(ReadLanParam(), 0);
    c.edit();
    EXPECT_EQ(SaveLanParam(b.w.get()), 0);
    // Compared as a whole text, so a changed tab, line end or neighbouring line fails the case as
    // much as a wrong address.
    EXPECT_EQ(b.File(), c.after);
    Ifquery q = AskIfquery(b.Path());
    EXPECT_EQ(q.error, "");
    // Checked through ifupdown as well: the text can be as expected and still be something the
    // system's own reader takes differently.
    EXPECT_EQ(q.eth0["address"], c.address);
  }
}

// A board's file as people write them: comments, stanzas of several kinds, tabs, a long
// hook line whose text after the 127th character looks like an option, more than 50 lines.
TEST(LanSettings, RealisticFileRoundTripChangesOnlyTheFourValuesAndIfupdownReadsThem) {
  std::string file =
      "# /etc/network/interfaces of the amplifier's board\n"
      "# See interfaces(5); the controller rewrites address, netmask, gateway and name server.\n"
      "\n"
      "source-directory /nonexistent/interfaces.d\n"
      "\n"
      "auto lo\n"
      "iface lo inet loopback\n"
      "\n"
      "auto eth0\n"
      "iface eth0 inet static\n"
      "\taddress 192.168.10.20\n"
      "\tnetmask 255.255.255.0\n"
      "\tgateway 192.168.10.1\n"
      "\tdns-nameservers 192.168.10.1 9.9.9.9\n"
      "\tdns-search lan.example.org\n"
      "\tup /bin/true " + std::string(140, 'x') + " address 10.9.9.9\n"
      "\n"
      "iface eth0 inet6 static\n"
      "\taddress fd00:10::20\n"
      "\tnetmask 64\n"
      "\n"
      "allow-hotplug wlan0\n"
      "iface wlan0 inet dhcp\n"
      "\twpa-conf /etc/wpa_supplicant/wpa_supplicant.conf\n";
  for (int i = 0; i < 40; ++i) file += "# padding comment line " + std::to_string(i) + "\n";
  // Another line longer than 127 characters, this one a comment near the end of the file.
  file += "# " + std::string(200, '=') + "\n";
  file += "# the end\n";
  LanBoard b(file);
  // The file is accepted before the save, so a complaint afterwards can come from nothing but the
  // rewriting.
  ASSERT_EQ(AskIfquery(b.Path()).error, "");
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_EQ(Of(IP_v), (Octets{192, 168, 10, 20}));
  Set(IP_v, {10, 20, 30, 40});
  Set(NetMask_v, {255, 255, 0, 0});
  Set(Gateway_v, {10, 20, 0, 1});
  Set(DNS_v, {1, 1, 1, 1});
  ASSERT_EQ(SaveLanParam(b.w.get()), 0);

  std::string saved = b.File();
  std::vector<std::string> before = RawLines(file), after = RawLines(saved);
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::string> changed;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) changed.push_back(after[i]);
  // Four changed lines in file order, each with its tab. The IPv6 stanza's address and netmask,
  // the hook line and the comments are not among them.
  EXPECT_EQ(changed, (std::vector<std::string>{"\taddress 10.20.30.40\n", "\tnetmask 255.255.0.0\n",
                                               "\tgateway 10.20.0.1\n", "\tdns-nameservers 1.1.1.1 9.9.9.9\n"}));

  Ifquery q = AskIfquery(b.Path());
  ASSERT_EQ(q.error, "");
  // lo and eth0 are marked auto and wlan0 allow-hotplug; all three must still be listed after the
  // save.
  EXPECT_EQ(q.listed, (std::vector<std::string>{"lo", "eth0", "wlan0"}));
  EXPECT_EQ(q.eth0["address"], "10.20.30.40");
  EXPECT_EQ(q.eth0["netmask"], "255.255.0.0");
  EXPECT_EQ(q.eth0["gateway"], "10.20.0.1");
  EXPECT_EQ(q.eth0["dns-nameservers"], "1.1.1.1 9.9.9.9");
  EXPECT_EQ(q.eth0["dns-search"], "lan.example.org");

  // Read back by the controller at its next start: the same values.
  Set(IP_v, {0, 0, 0, 0});
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_EQ(Of(IP_v), (Octets{10, 20, 30, 40}));
  EXPECT_EQ(Of(DNS_v), (Octets{1, 1, 1, 1}));
}

// A board with a second statically configured interface: the menu shows the wired interface's
// values and a save rewrites its stanza alone, whichever of the two comes first in the file.
TEST(LanSettings, OnlyTheWiredInterfacesStanzaIsReadAndRewritten) {
  const std::string eth0 =
      "auto eth0\n"
      "iface eth0 inet static\n"
      "\taddress 192.168.1.100\n"
      "\tnetmask 255.255.255.0\n"
      "\tgateway 192.168.1.1\n"
      "\tdns-nameservers 192.168.1.1\n";
  // The same stanza with the four values exchanged and everything else, tabs included, as before.
  const std::string eth0Saved =
      "auto eth0\n"
      "iface eth0 inet static\n"
      "\taddress 172.16.5.20\n"
      "\tnetmask 255.255.252.0\n"
      "\tgateway 172.16.4.1\n"
      "\tdns-nameservers 9.9.9.9\n";
  // Uses the same four option names as eth0, so a reader or writer that matched keys without
  // regard to their stanza would pick up or overwrite these lines.
  const std::string wlan0 =
      "# the radio link to the shack\n"
      "allow-hotplug wlan0\n"
      "iface wlan0 inet static\n"
      "\taddress 10.44.0.7\n"
      "\tnetmask 255.255.0.0\n"
      "\tgateway 10.44.0.1\n"
      "\tdns-nameservers 10.44.0.1\n"
      "\twireless-essid shack\n";
  const std::string head = "# The board's network\nauto lo\niface lo inet loopback\n\n";
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"wired interface first", head + eth0 + "\n" + wlan0 + "# end\n", head + eth0Saved + "\n" + wlan0 + "# end\n"},
      {"wired interface last", head + wlan0 + "\n" + eth0 + "# end\n", head + wlan0 + "\n" + eth0Saved + "# end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanBoard b(c.before);
    ASSERT_EQ(AskIfquery(b.Path()).error, "");
    ASSERT_EQ(ReadLanParam(), 0);
    EXPECT_EQ(Of(IP_v), (Octets{192, 168, 1, 100}));
    EXPECT_EQ(Of(NetMask_v), (Octets{255, 255, 255, 0}));
    EXPECT_EQ(Of(Gateway_v), (Octets{192, 168, 1, 1}));
    EXPECT_EQ(Of(DNS_v), (Octets{192, 168, 1, 1}));
    Set(IP_v, {172, 16, 5, 20});
    Set(NetMask_v, {255, 255, 252, 0});
    Set(Gateway_v, {172, 16, 4, 1});
    Set(DNS_v, {9, 9, 9, 9});
    ASSERT_EQ(SaveLanParam(b.w.get()), 0);
    EXPECT_EQ(b.File(), c.after);

    // One string for both calls: it stays empty only if ifquery accepts both interfaces.
    std::string error;
    std::map<std::string, std::string> wired = IfqueryOptions(b.Path(), "eth0", &error);
    std::map<std::string, std::string> radio = IfqueryOptions(b.Path(), "wlan0", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(wired["address"], "172.16.5.20");
    EXPECT_EQ(wired["netmask"], "255.255.252.0");
    EXPECT_EQ(wired["gateway"], "172.16.4.1");
    EXPECT_EQ(wired["dns-nameservers"], "9.9.9.9");
    // The second interface keeps its values as ifupdown sees them, not just as text.
    EXPECT_EQ(radio["address"], "10.44.0.7");
    EXPECT_EQ(radio["netmask"], "255.255.0.0");
    EXPECT_EQ(radio["gateway"], "10.44.0.1");
    EXPECT_EQ(radio["dns-nameservers"], "10.44.0.1");
    EXPECT_EQ(radio["wireless-essid"], "shack");
  }
}

TEST(LanSettings, EveryFileASaveWritesIsReadByIfupdown) {
  // Beside the plain file: a gateway without value, an empty dns-nameservers line next to a
  // nameserver line, and an address with its prefix length and no netmask line. An option left
  // without a value would make ifupdown refuse the saved file.
  const std::string files[] = {
      kBasic,
      "auto eth0\niface eth0 inet static\n  address 10.0.0.2\n  netmask 255.0.0.0\n  gateway \n",
      "auto eth0\niface eth0 inet static\naddress 10.0.0.2\nnetmask 255.0.0.0\ndns-nameservers \nnameserver 1.1.1.1\n",
      "auto eth0\niface eth0 inet static\naddress 10.0.0.2/8\n",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    LanBoard b(file);
    ASSERT_EQ(ReadLanParam(), 0);
    IP_v[3] = 77;
    ASSERT_EQ(SaveLanParam(b.w.get()), 0);
    Ifquery q = AskIfquery(b.Path());
    ASSERT_EQ(q.error, "");
    char expected[16];
    SplitAddrInv(expected, IP_v);
    EXPECT_EQ(q.eth0["address"].substr(0, strlen(expected)), expected);
  }
}

TEST(LanSettings, UnusableValuesAreRefusedAndNeverWritten) {
  struct Case {
    const char* what;
    Octets ip, netmask, gateway, dns;
    const char* reason;
  } cases[] = {
      {"netmask not contiguous", {192, 168, 1, 100}, {255, 0, 255, 0}, {192, 168, 1, 1}, {8, 8, 8, 8}, "netmask"},
      {"netmask without hosts", {192, 168, 1, 100}, {255, 255, 255, 255}, {192, 168, 1, 1}, {8, 8, 8, 8}, "netmask"},
      {"address 0.0.0.0", {0, 0, 0, 0}, {255, 255, 255, 0}, {192, 168, 1, 1}, {8, 8, 8, 8}, "address"},
      {"broadcast address", {192, 168, 1, 255}, {255, 255, 255, 0}, {192, 168, 1, 1}, {8, 8, 8, 8}, "address"},
      {"network address", {192, 168, 1, 0}, {255, 255, 255, 0}, {192, 168, 1, 1}, {8, 8, 8, 8}, "address"},
      {"all ones", {255, 255, 255, 255}, {255, 255, 255, 0}, {192, 168, 1, 1}, {8, 8, 8, 8}, "address"},
      {"loopback", {127, 0, 0, 1}, {255, 0, 0, 0}, {127, 0, 0, 2}, {8, 8, 8, 8}, "address"},
      {"gateway outside the subnet", {192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 2, 1}, {8, 8, 8, 8},
       "gateway"},
      {"gateway is the board", {192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 100}, {8, 8, 8, 8}, "gateway"},
      {"name server 0.0.0.0", {192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 1}, {0, 0, 0, 0}, "name server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanBoard b(kBasic);
    ASSERT_EQ(ReadLanParam(), 0);
    // Set after the read, which would otherwise replace them with the file's usable values.
    Set(IP_v, c.ip);
    Set(NetMask_v, c.netmask);
    Set(Gateway_v, c.gateway);
    Set(DNS_v, c.dns);
    EXPECT_EQ(SaveLanParam(b.w.get()), kLanSaveRefused);
    EXPECT_EQ(b.File(), kBasic);
    // rfind with position 0 asks whether the text starts with the word, so the rest of the message
    // may change freely.
    EXPECT_EQ(std::string(LanRefusalText()).rfind(c.reason, 0), 0u) << LanRefusalText();
  }
}

TEST(LanSettings, PanelConfirmationOfARefusedAddressSaysItWasNotSaved) {
  LanBoard b(kBasic);
  ASSERT_EQ(ReadLanParam(), 0);
  IP_v[3] = 255;
  b.w->SaveFailed = kSaveFailNone;
  b.w->MenuItem = 23;
  ModifyParameter(b.w.get(), kEditEnter);
  EXPECT_EQ(b.w->SaveFailed, kSaveFailLan);
  EXPECT_EQ(b.File(), kBasic);
  IP_v[3] = 101;
  // The same key on the same item with a usable address: the earlier failure mark must go, and the
  // file now holds the new address.
  ModifyParameter(b.w.get(), kEditEnter);
  EXPECT_EQ(b.w->SaveFailed, kSaveFailNone);
  EXPECT_NE(b.File().find("address 192.168.1.101\n"), std::string::npos);
}

TEST(LanSettings, NetworkThatDoesNotComeUpGetsTheEarlierSettingsBack) {
  LanBoard b(kBasic);
  ASSERT_EQ(ReadLanParam(), 0);
  IP_v[3] = 101;
  // The restart fails only while the file holds the new address, as ifup would for a setting
  // the network refuses.
  std::string restart = "! grep -q 192.168.1.101 '" + b.Path() + "'";
  SetBoardCommandText(BoardCommand::NetworkRestart, restart.c_str());
  EXPECT_EQ(SaveLanParam(b.w.get()), kLanSaveRolledBack);
  // The replaced command text would stay in force for later tests, so the regular commands are put
  // back right after the save.
  UseBoardCommands();
  EXPECT_EQ(b.File(), kBasic);
  EXPECT_STRNE(LanRefusalText(), "");
}

TEST(LanSettings, UnwritablePartitionLeavesTheFileUntouched) {
  LanBoard b(kBasic);
  ASSERT_EQ(ReadLanParam(), 0);
  IP_v[3] = 101;
  // The remount for writing fails with a non-zero status, so the save has to stop before it
  // touches the file. The result is a plain failure and not a rollback, as there is nothing to
  // restore.
  SetBoardCommandText(BoardCommand::RemountSettingsRw, "exit 5");
  EXPECT_EQ(SaveLanParam(b.w.get()), kLanSaveFailed);
  UseBoardCommands();
  EXPECT_EQ(b.File(), kBasic);
}

// A save killed at any moment leaves the old or the new file, complete.
TEST(LanSettings, KillDuringTheSaveLeavesTheOldOrTheNewFile) {
  const std::string old101 = std::string(kBasic);
  std::string with102 = old101;
  with102.replace(with102.find("192.168.1.100"), 13, "192.168.1.102");
  for (int round = 0; round < 40; ++round) {
    LanBoard b(kBasic);
    // Shorter than the scale LanBoard sets, so that the child gets through more saves before it is
    // killed. LanBoard's destructor puts the scale back.
    SetBoardClockScale(0.001);
    ASSERT_EQ(ReadLanParam(), 0);
    // The child gets its own copy of the address globals and the record, but works on the same
    // file as the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Has no way out: the child must not return into the test framework and run the remaining
      // tests a second time. The kill ends it.
      for (int n = 0;; ++n) {
        IP_v[3] = n % 2 == 0 ? 102 : 100;
        SaveLanParam(b.w.get());
      }
    }
    // Moves the kill to another moment in each round, from 2 ms to just under 42 ms: round 0 waits
    // 2000 microseconds, round 1 waits 2000 + 7919 = 9919, and round 6 waits 2000 + 47514 % 40000
    // = 9514.
    usleep(static_cast<useconds_t>(2000 + (round * 7919) % 40000));
    // SIGKILL cannot be caught, so the child gets no chance to finish a write or tidy up.
    kill(child, SIGKILL);
    int status = 0;
    // The file is read after the child is known to be gone; this also keeps ended children from
    // piling up over the 40 rounds.
    waitpid(child, &status, 0);
    std::string now = b.File();
    EXPECT_TRUE(now == old101 || now == with102) << "round " << round << ":\n" << now;
  }
}

// The board's own network restart, run by Debian's ifupdown without acting (a stand-in sudo
// points it at the test's file and state): it brings up the wired interface whether the file
// marks it auto or allow-hotplug, with the address the file holds.
TEST(LanSettings, BoardNetworkRestartBringsUpAutoAndHotplugInterfaces) {
  TempBoardRoot root;
  SetBoardRoot("");
  UseBoardCommands();
  // Fetched as text while the root is switched away from the test's directory, and kept in a
  // string, because the root and the commands are set back before any file is written.
  std::string restart = BoardCommandText(BoardCommand::NetworkRestart);
  SetBoardRoot(root.path().c_str());
  UseBoardCommands();
  mkdir(root.Real("/bin").c_str(), 0755);
  mkdir(root.Real("/state").c_str(), 0755);
  // Takes the command name off the arguments and puts its own options before the rest: "sudo ifup
  // eth0" would run ifup with the test's file and state directory, then eth0. The exec passes the
  // command's exit status on unchanged.
  root.WriteFile("/bin/sudo",
                 "#!/bin/sh\ncmd=$1; shift\n"
                 "exec \"$cmd\" --interfaces \"$IFACES\" --state-dir \"$STATE\" --no-act --no-scripts \"$@\"\n");
  // The shell finds the script through PATH and can start it only with the execute bit set.
  chmod(root.Real("/bin/sudo").c_str(), 0755);
  for (const char* mark : {"auto", "allow-hotplug"}) {
    SCOPED_TRACE(mark);
    // The same stanza under either mark. An interface marked allow-hotplug is not part of the auto
    // set, so a restart that brought up just the auto interfaces would fail the second round.
    root.WriteFile("/interfaces", std::string(mark) + " eth0\niface eth0 inet static\n\taddress 10.0.0.2\n"
                                                      "\tnetmask 255.0.0.0\n\tgateway 10.0.0.1\n");
    int status = 0;
    std::string out = RunCommand("PATH='" + root.Real("/bin") + "':$PATH IFACES='" + root.Real("/interfaces") +
                                     "' STATE='" + root.Real("/state") + "' sh -c '" + restart + "' 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    // Under --no-act ifup prints the commands it would run, so the address is looked for in the
    // output and the host's network stays as it is.
    EXPECT_NE(out.find("ip addr add 10.0.0.2/255.0.0.0"), std::string::npos) << out;
  }
}
