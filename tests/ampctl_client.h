// Clients of the control port for the tests: a raw TCP connection that sends lines and reads answers, and Hamlib's own ampctl run as a subprocess.
#pragma once

#include <string>

class AmpctlConnection {
 public:
  explicit AmpctlConnection(int port);  // connects to 127.0.0.1:port
  ~AmpctlConnection();
  AmpctlConnection(const AmpctlConnection&) = delete;
  AmpctlConnection& operator=(const AmpctlConnection&) = delete;
  bool ok() const { return fd_ >= 0; }

  // Sends bytes as they are.
  bool Send(const std::string& bytes);
  // Sends a line and reads the answer: `lines` lines, or with untilResult every line up to and
  // including one that starts with "RPRT ". "" when nothing came within 10 s.
  std::string Ask(const std::string& line, int lines = 1);
  std::string AskUntilResult(const std::string& line);
  // Reads what comes within quietMs of silence after the last byte (for peers that answer some
  // lines with nothing at all).
  std::string ReadQuiet(int quietMs);
  // True when the server has closed the connection within timeoutMs (what was still sent
  // before the end is in *rest when given).
  bool ClosedWithin(int timeoutMs, std::string* rest = nullptr);

 private:
  bool ReadLine(std::string* line, int timeoutMs);
  int fd_ = -1;
  std::string pending_;
};

// The value of a query in extended form ("+l SWR" -> "1.394774"), "" when it failed.
std::string AmpctlValue(int port, const std::string& command);

// Runs Debian's `ampctl -m 2 -r 127.0.0.1:PORT ARGS` and returns its standard output; *status
// gets its exit status.
std::string RunHamlibAmpctl(int port, const std::string& args, int* status);

// Whether Hamlib's network amplifier client of this machine can open a connection at all: it
// is tried against Hamlib's own daemon with its dummy amplifier (ampctld -m 1). Some Hamlib
// releases cannot: their client waits for lines after the state dump that no daemon sends.
// *why says what was seen.
bool HamlibClientOpensItsOwnDaemon(std::string* why);
