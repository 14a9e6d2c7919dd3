// The simulated NEB transceiver's CAT port: the second line of the same transceiver model, a USB serial device that answers CAT texts and keys the carrier for remote CW.
#include "sim/neb_cat_port.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#include "platform/board_clock.h"
#include "platform/serial_port.h"
#include "platform/wall_time.h"
#include "sim/neb_transceiver.h"

namespace {

// Turns the bytes on a pseudo-terminal into CAT texts and answers them from the state of the
// shared transceiver model. Serve cuts the stream at each ';' and Answer either reads a snapshot
// of the radio or changes it. Keying by text and by the DTR line meets in NoteKey, which logs the
// edge before it keys or unkeys the radio. The ports register themselves in a process-wide list,
// through which a modem-line change finds its port by device path.
constexpr int kIdlePollMs = 20;

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); });
}

// The ports of this process, for the modem-line listener.
std::mutex g_portsMutex;
// Not owned: a port adds itself when constructed and takes itself out when destroyed, both under
// g_portsMutex.
std::vector<NebCatPortSim*> g_ports;

}  // namespace

// The list stays locked during OnModemLines, so the port cannot be destroyed in the middle of the
// call. Nothing reached from there may create or destroy a port, as g_portsMutex is not recursive.
bool SimModemLines(const char* devicePath, int lines, bool on) {
  std::lock_guard<std::mutex> lock(g_portsMutex);
  for (NebCatPortSim* port : g_ports) {
    if (port->DevicePath() == devicePath) {
      port->OnModemLines(lines, on);
      return true;
    }
  }
  return false;
}

NebCatPortSim::NebCatPortSim(NebTransceiverSim* radio) : PtyLine("cat"), radio_(radio) {
  std::lock_guard<std::mutex> lock(g_portsMutex);
  g_ports.push_back(this);
}

// Leaves the list first, so that no modem-line change reaches a port that is stopping. Stop() is
// called here because Serve is overridden in this class and the override is gone once the base
// destructor runs.
NebCatPortSim::~NebCatPortSim() {
  {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    g_ports.erase(std::remove(g_ports.begin(), g_ports.end(), this), g_ports.end());
  }
  Stop();
}

std::vector<CatKeyEdge> NebCatPortSim::KeyEdges() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<CatKeyEdge>(edges_.begin(), edges_.end());
}

void NebCatPortSim::ClearKeyEdges() {
  std::lock_guard<std::mutex> lock(mutex_);
  edges_.clear();
}

bool NebCatPortSim::Dtr() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dtr_;
}

void NebCatPortSim::SetSilent(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = on;
}

void NebCatPortSim::NoteKey(bool down, char source) {
  int64_t now = BoardWallTimeUs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    edges_.push_back(CatKeyEdge{now, down, source});
    if (edges_.size() > kEdgesKept) edges_.pop_front();
  }
  // The radio is called with mutex_ released, since keying can run its transmit listener.
  if (down) {
    radio_->Key();
  } else {
    radio_->Unkey();
  }
}

void NebCatPortSim::OnModemLines(int lines, bool on) {
  if ((lines & kModemLineDtr) == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated level adds no edge: DTR raised twice in a row gives one 'D' down.
    if (dtr_ == on) return;
    dtr_ = on;
  }
  NoteKey(on, 'D');
}

// An empty result means the text was carried out and has no reply; Serve then sends nothing.
std::string NebCatPortSim::Answer(const std::string& text) {
  std::string letters = text.substr(0, std::min<size_t>(2, text.size()));
  // Drops the two letters and the ';': "FA00014074000;" has 14 characters, so 11 remain,
  // "00014074000", which sets 14074000 Hz. "FA;" leaves an empty body and is a query.
  std::string body = text.size() > 3 ? text.substr(2, text.size() - 3) : "";
  char out[32];
  if (text == "DT;") return "DT001;";
  if (text == "CI2;" || text == "CI0;") {
    NoteKey(text == "CI2;", 'C');
    return "";
  }
  if (text == "RX;") {
    NoteKey(false, 'X');
    return "";
  }
  if (letters == "TX" && (body.empty() || AllDigits(body))) {
    NoteKey(true, 'X');
    return "";
  }
  NebRadioState s = radio_->Snapshot();
  if ((letters == "FA" || letters == "FB") && body.empty()) {
    snprintf(out, sizeof out, "%s%011lld;", letters.c_str(), letters == "FA" ? s.freqA : s.freqB);
    return out;
  }
  if ((letters == "FA" || letters == "FB") && body.size() == 11 && AllDigits(body)) {
    radio_->SetVfoFrequency(letters == "FB", std::stoll(body));
    return "";
  }
  if (letters == "MD" && body.empty()) {
    snprintf(out, sizeof out, "MD%d;", s.vfoB ? s.modeB : s.modeA);
    return out;
  }
  // The digit and length checks come before stoi, which would throw on an empty or huge number.
  // "MD15;" is taken, "MD16;" falls through to "?;".
  if (letters == "MD" && AllDigits(body) && body.size() <= 2 && std::stoi(body) <= 15) {
    radio_->SetMode(std::stoi(body));
    return "";
  }
  if (text == "TQ;") return s.keyed ? "TQ1;" : "TQ0;";
  if (text == "AI;") return "AI0;";
  if (text == "PS;") return "PS1;";
  if (text == "ID;") return "ID019;";
  return "?;";
}

void NebCatPortSim::Serve(int fd) {
  std::string text;
  while (!Stopping()) {
    char buffer[256];
    ssize_t n = ReadFromLine(fd, buffer, sizeof buffer, kIdlePollMs);
    for (ssize_t i = 0; i < n; ++i) {
      text += buffer[i];
      if (buffer[i] != ';') {
        // A run without ';' is dropped once it exceeds kTextMax, which bounds the buffer;
        // collecting starts afresh with the next byte.
        if (text.size() > kTextMax) text.clear();
        continue;
      }
      NoteReceived(text);
      // Runs even while the port is silent: commands still take effect and only the reply is
      // withheld.
      std::string reply = Answer(text);
      text.clear();
      bool silent;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        silent = silent_;
      }
      if (reply.empty() || silent) continue;
      WriteToLine(fd, reply);
      if (Tracing()) NoteSent(reply);
    }
  }
}

std::string NebCatPortSim::Command(const std::string& line) {
  std::istringstream in(line);
  std::string device, verb, arg, extra;
  in >> device >> verb >> arg >> extra;
  if (device == "catport" && verb == "keys" && arg.empty()) {
    std::string out;
    char row[64];
    for (const CatKeyEdge& e : KeyEdges()) {
      snprintf(row, sizeof row, "key %s %c %lld\n", e.down ? "down" : "up", e.source, static_cast<long long>(e.wallUs));
      out += row;
    }
    ClearKeyEdges();
    return out + "keys end\n";
  }
  if (device == "catport" && verb == "received" && arg.empty()) {
    std::string out;
    for (const std::string& text : Received()) out += "cat< " + text + "\n";
    return out + "received end\n";
  }
  // Only this verb has to check extra, because an empty arg in the others means that nothing
  // followed it.
  if (device == "catport" && verb == "silent" && (arg == "on" || arg == "off") && extra.empty()) {
    SetSilent(arg == "on");
    return "";
  }
  return "error: cannot do \"" + line + "\"\n";
}

const char* NebCatPortConsoleHelp() {
  return "Transceiver CAT port (USB serial):\n"
         "catport keys                    the key edges it saw (key down|up, C CI / D DTR / X TX-RX, wall clock µs)\n"
         "catport received                the texts it received, oldest first\n"
         "catport silent on|off           stop or resume answering\n";
}
