// The simulated board's probe commands and update scripts, and the state that tests and the simulated board give them.
#include "sim/board_probes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board_root.h"
#include "sim/sim_console.h"

namespace {

// The scripts read their state from this folder of the board root; each file is one setting.
constexpr const char* kStateDir = "/sim/board";

// The same output layouts as the board's own scripts (board/ in the repository).
constexpr const char kMyZuna[] = R"sh(#!/bin/sh
# Simulated LAN probe: the link state and the versions on offer come from the board root.
d="${VEXMOR_ROOT:?}/sim/board"
[ -e "$d/probes_hang" ] && exec sleep 100000
if [ "$(cat "$d/lan" 2>/dev/null)" = up ]; then
  [ -s "$d/offer" ] && head -n 1 "$d/offer"
  echo "LAN 192.0.2.10"
else
  echo "No Conn"
fi
)sh";

// With "46.2 45.6" in the temps file this prints 46.2 bare on the first line and temp=45.6'C on
// the second. A missing or empty file gives no output and exit status 0. The hang uses exec, so
// the sleep replaces the shell and ending the started process leaves no child behind.
constexpr const char kMyTemp[] = R"sh(#!/bin/sh
# Simulated temperature probe: the processor's and the graphics processor's temperatures.
d="${VEXMOR_ROOT:?}/sim/board"
[ -e "$d/probes_hang" ] && exec sleep 100000
[ -s "$d/temps" ] || exit 0
read cpu gpu < "$d/temps"
echo "$cpu"
echo "temp=$gpu'C"
)sh";

// The update file picks the outcome: "fail 7" ends in "ZUNAE err=7 simulated failure". The last
// case catches whatever else is there, such as "silent" or no file at all, and prints nothing. The
// probes_hang file has no effect here; "hang" is an outcome of its own, reached after the start
// line.
constexpr const char kGetpack[] = R"sh(#!/bin/sh
# Simulated user-interface update: the outcome comes from the board root.
d="${VEXMOR_ROOT:?}/sim/board"
outcome=$(cat "$d/update" 2>/dev/null)
case "$outcome" in
  ok) echo "UI update start"; echo "downloading"; echo "installing"; echo "ALLOK" ;;
  fail\ *) echo "UI update start"; echo "ZUNAE err=${outcome#fail } simulated failure" ;;
  hang) echo "UI update start"; exec sleep 100000 ;;
  *) ;;
esac
)sh";

constexpr const char kGetpack2[] = R"sh(#!/bin/sh
# Simulated user-interface update from remote service mode: the same update.
exec "${VEXMOR_ROOT:?}/opt/Vexmor/getpack.sh" service
)sh";

// The network settings the simulated board comes with (the documentation addresses of RFC 5737).
constexpr const char kInterfaces[] = R"sh(# The amplifier's network: loopback and the wired interface.
auto lo
iface lo inet loopback

auto eth0
iface eth0 inet static
	address 192.0.2.10
	netmask 255.255.255.0
	gateway 192.0.2.1
	dns-nameservers 192.0.2.1
)sh";

// Creates each prefix in turn, so "/a/b" makes "/a" and then "/a/b"; starting at 1 skips the
// leading slash. EEXIST counts as success, which lets the setters call this every time.
bool MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    if (mkdir(path.substr(0, pos).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The text goes to a side file that is renamed over the target last, so a script reading at that
// moment gets the old or the new content, not half of it. The mode is set before the rename so
// that a script is already executable when it appears under its name.
bool WriteText(const std::string& path, const char* text, mode_t mode) {
  std::string tmp = path + ".new";
  FILE* f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fputs(text, f) >= 0;
  // fclose comes first in the condition so that it runs even after a failed fputs; it also reports
  // errors of the buffered write.
  ok = fclose(f) == 0 && ok;
  return ok && chmod(tmp.c_str(), mode) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
}

std::string StateFile(const char* name) { return BoardPath(kStateDir) + "/" + name; }

void SetState(const char* name, const std::string& text) {
  MakeDirs(BoardPath(kStateDir));
  WriteText(StateFile(name), text.c_str(), 0644);
}

void ClearState(const char* name) { unlink(StateFile(name).c_str()); }

}  // namespace

// Rewrites the scripts on every call and leaves the state files alone. It stops at the first
// failure, and only then is the message set.
bool InstallSimBoardProbes(std::string* message) {
  struct Script {
    const char* path;
    const char* text;
  } scripts[] = {
      {"/usr/local/bin/my_zuna", kMyZuna},
      {"/usr/local/bin/my_temp", kMyTemp},
      {"/opt/Vexmor/getpack.sh", kGetpack},
      {"/opt/Vexmor/getpack2.sh", kGetpack2},
  };
  if (!MakeDirs(BoardPath("/usr/local/bin")) || !MakeDirs(BoardPath("/opt/Vexmor")) ||
      !MakeDirs(BoardPath(kStateDir))) {
    *message = std::string("cannot create the probes' folders: ") + strerror(errno);
    return false;
  }
  for (const Script& s : scripts) {
    if (!WriteText(BoardPath(s.path), s.text, 0755)) {
      *message = std::string("cannot write ") + BoardPath(s.path) + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

// Fills in only what is missing, so settings left in the board root by an earlier run survive.
void SeedSimBoardState() {
  std::string interfaces = BoardPath("/opt/set/interfaces");
  if (access(interfaces.c_str(), F_OK) != 0) WriteText(interfaces, kInterfaces, 0644);
  if (access(StateFile("lan").c_str(), F_OK) != 0) SetSimLan(true);
  if (access(StateFile("temps").c_str(), F_OK) != 0) SetSimTemperatures(46.2, 45.6);
}

// An empty offer removes the file, and my_zuna then prints the LAN line alone. An offer given with
// the link down is stored but not printed until the link is up.
void SetSimLan(bool up, const std::string& offer) {
  SetState("lan", up ? "up\n" : "down\n");
  if (offer.empty())
    ClearState("offer");
  else
    SetState("offer", offer + "\n");
}

void SetSimTemperatures(double cpu, double gpu) {
  char text[64];
  snprintf(text, sizeof text, "%.1f %.1f\n", cpu, gpu);
  SetState("temps", text);
}

// The shell's $(...) strips the newline added here, so the script compares the bare outcome.
void SetSimUpdate(const std::string& outcome) { SetState("update", outcome + "\n"); }

// Only the file's existence counts, not its content.
void SetSimProbesHang(bool hang) {
  if (hang)
    SetState("probes_hang", "1\n");
  else
    ClearState("probes_hang");
}

void AddBoardProbeCommands(SimConsole* console) {
  console->AddCommand("lan", [](const std::string& line) -> std::string {
    std::istringstream in(line);
    std::string verb, state, offer;
    in >> verb >> state;
    // The rest of the line is the offer, blanks included: "lan up 01.060 001.023" offers "01.060
    // 001.023". A plain "lan up" leaves it empty and so withdraws an earlier offer.
    std::getline(in >> std::ws, offer);
    if (state != "up" && state != "down") return "error: lan needs up or down, as in: lan up 01.060 001.023\n";
    SetSimLan(state == "up", offer);
    return "lan " + state + (offer.empty() ? "" : ", on offer " + offer) + "\n";
  });
  console->AddCommand("temps", [](const std::string& line) -> std::string {
    std::istringstream in(line);
    std::string verb;
    double cpu = 0, gpu = 0;
    if (!(in >> verb >> cpu >> gpu)) return "error: temps needs two temperatures, as in: temps 48.7 47.2\n";
    SetSimTemperatures(cpu, gpu);
    char answer[64];
    snprintf(answer, sizeof answer, "temps cpu %.1f gpu %.1f\n", cpu, gpu);
    return answer;
  });
  console->AddCommand("update", [](const std::string& line) -> std::string {
    // "update " is 7 characters, so "update ok" leaves "ok"; a bare "update" leaves nothing and is
    // refused below.
    std::string outcome = line.size() > 7 ? line.substr(7) : "";
    int code = 0;
    bool fail = sscanf(outcome.c_str(), "fail %d", &code) == 1 && code > 0;
    if (outcome != "ok" && outcome != "silent" && outcome != "hang" && !fail)
      return "error: update needs ok, fail CODE, silent or hang\n";
    // A failure is rebuilt from the parsed number, so text after the code does not reach the
    // script.
    SetSimUpdate(fail ? "fail " + std::to_string(code) : outcome);
    return "update " + outcome + "\n";
  });
  console->AddCommand("probes", [](const std::string& line) -> std::string {
    std::string how = line.size() > 7 ? line.substr(7) : "";
    if (how != "hang" && how != "answer") return "error: probes needs hang or answer\n";
    SetSimProbesHang(how == "hang");
    return "probes " + how + "\n";
  });
  console->AddHelp("Board probes:\n"
                   "lan up|down [OFFER]             the wired link, and the version line on offer\n"
                   "temps CPU GPU                   the temperatures my_temp reports\n"
                   "update ok|fail CODE|silent|hang how the next UI update runs\n"
                   "probes hang|answer              my_zuna and my_temp never end, or answer again\n");
}
