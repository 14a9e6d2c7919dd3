// The simulated board's console: the status line once a second, the trace of the lines, and the commands typed on standard input.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct Works;
class AmpMicroSim;
class NebTransceiverSim;

// One compact line of the board's state as the controller sees it (frequency, the band its
// band table holds it in or "-", forward and reflected power, SWR, temperatures, fan, amplifier, tuner and tuning, errors, link
// retries) with the antenna output the amplifier's relay selects, e.g.
// "[sim] 14.070000 MHz 20m  fwd 58.2 W  refl 0.4 W  SWR 1.18  board 31.2 C  sink 35.4 C  fan 40 %  "
// "operate tx  ant 1 dipole  tuner CL C 123 L 45  idle  errors none  retries 0".
std::string SimStatusLine(Works* works, AmpMicroSim* amp);

// The console of vexmor-sim. It writes to `out`: the status line once per board second while
// the status is on, and, while the trace is on, the traffic of both lines ("amp< ST;",
// "amp> 4DST...;", "neb< TQ2500;").
class SimConsole {
 public:
  SimConsole(Works* works, AmpMicroSim* amp, NebTransceiverSim* neb, FILE* out);
  ~SimConsole();  // Stop()
  SimConsole(const SimConsole&) = delete;
  SimConsole& operator=(const SimConsole&) = delete;

  // Starts the status line; stops it (at once, not at the next second).
  void Start();
  void Stop();
  void SetStatus(bool on);  // on at the start
  void SetTrace(bool on);   // off at the start

  // Does one line typed on the console and returns what to show (one or more lines, each
  // ending in '\n'; a line that starts with "error: " when the line cannot be done). Besides
  // the amplifier's lines ("ampfault ...", "antenna ...") and the transceiver's (everything
  // else): "help", "status" (the line now), "status on|off", "trace on|off".
  std::string Command(const std::string& line);

  // The status line's period in board ms (1000 unless set); set before Start.
  void SetStatusPeriod(int64_t periodMs);

  // Adds a device's command: a line whose first word is verb goes, whole, to the handler, whose
  // answer is shown (it ends in '\n'; "error: ..." when the line cannot be done). helpText is
  // the device's part of "help", one or more lines each ending in '\n'. Added before Start.
  using Handler = std::function<std::string(const std::string& line)>;
  void AddCommand(const std::string& verb, Handler handler);
  void AddHelp(const std::string& helpText);

 private:
  void Run();

  int64_t periodMs_ = 1000;  // the status line's period, board ms
  Works* const works_;
  AmpMicroSim* const amp_;
  NebTransceiverSim* const neb_;
  FILE* const out_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool status_ = true;
  std::map<std::string, Handler> commands_;
  std::string extraHelp_;
  std::thread thread_;
};

// What "help" shows.
std::string SimConsoleHelp();
