// Shared fixtures of the tests: a temporary board root and a works record with its settings record.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "sim/amp_micro.h"
#include "sim/panel_buttons.h"

// The screen the text numbers n, for tables of cases that name screens by their numbers.
inline Screen ScreenNumber(int n) { return static_cast<Screen>(n); }
// Failure messages name a screen by its number.
inline void PrintTo(Screen s, std::ostream* os) { *os << "screen " << ScreenIndex(s); }

// A fresh board root directory, made the current one for the test's lifetime, with the
// stand-in board commands. opt/set exists unless created with withSettingsDir = false.
class TempBoardRoot {
 public:
  explicit TempBoardRoot(bool withSettingsDir = true);
  ~TempBoardRoot();
  const std::string& path() const { return path_; }
  std::string Real(const char* absolute) const { return path_ + absolute; }
  void WriteFile(const char* absolute, const std::string& text) const;
  std::string ReadFile(const char* absolute) const;
  bool Exists(const char* absolute) const;

 private:
  std::string path_;
};

// A zero-filled works record wired to its own settings record, with every default applied
// (the record's and the settings' start values), as before the settings file is read; the
// tuner is attached to the amplifier link.
struct TestWorks {
  TestWorks();
  std::unique_ptr<Works> works;
  std::unique_ptr<SetupText> setup;
  Works* operator->() { return works.get(); }
  Works* get() { return works.get(); }
};

// The simulated amplifier micro-controller on the board root's amplifier line (/dev/ttyAMA0,
// where the settings' default LinPort points), and the controller's link thread that talks to
// it. Declared after the board root and the works record, so that it goes first: the link
// thread ends, then the micro stops.
class SimAmpLine {
 public:
  explicit SimAmpLine(const TempBoardRoot& root, int modelWatts = 60);  // the micro answers
  ~SimAmpLine();                                                        // StopLink(), micro.Stop()
  SimAmpLine(const SimAmpLine&) = delete;
  SimAmpLine& operator=(const SimAmpLine&) = delete;

  // Runs Linear(works) on a thread of its own until StopLink().
  void StartLink(Works* works);
  // Clears works->running and waits for the link thread to end.
  void StopLink();

  AmpMicroSim micro;

 private:
  Works* works_ = nullptr;
  std::thread link_;
};

// The CRC characters of a frame's text: "%02x" as the controller writes them, "%02X" as it
// expects them back.
std::string FrameCrc(const std::string& text, bool upperCase);

// The controller's end of a simulated line opened raw at 115200 baud, for talking to a device
// directly: the micro's framed commands, or any bytes.
class RawLine {
 public:
  explicit RawLine(const std::string& device);
  ~RawLine();
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void SendBytes(const std::string& bytes);
  // A command framed as the controller frames it: lower-case CRC, then the text.
  void Send(const std::string& text);
  // The bytes up to and including the next ';', or "" when none arrives within timeoutMs of
  // board time.
  std::string ReadFrame(int timeoutMs = 2000);
  // The text of the next reply, checked the way the controller checks it (upper-case CRC); a
  // frame that fails the check comes back as "bad frame: " and the frame, none as "no reply".
  std::string ReadReply(int timeoutMs = 2000);
  std::string Ask(const std::string& text);

 private:
  int fd_ = -1;
};

// The whole content of a file ("" when it cannot be read).
std::string Slurp(const std::string& path);

// Starts a program in the background with its standard output and error going to errPath;
// returns its pid. With stdinWrite, the program's standard input is a pipe whose writing end
// comes back there (closing it ends the program's input); otherwise it keeps the test's.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& errPath, int* stdinWrite = nullptr);

// Waits up to `seconds` for a text to show in a file; true once it does.
bool WaitForText(const std::string& path, const char* text, int seconds);

// vexmor-sim on a board root of its own at a twentieth of real time, with the options given
// after the root and the clock, its standard input a pipe, its standard error a file. With
// files (board path, content), the root has /opt/set and those files before the program starts;
// without, the program makes the whole root itself.
class SimProgram {
 public:
  explicit SimProgram(const std::vector<std::string>& options = {},
                      const std::vector<std::pair<const char*, std::string>>& files = {});
  ~SimProgram();  // SIGTERM, then the program's end is waited for
  SimProgram(const SimProgram&) = delete;
  SimProgram& operator=(const SimProgram&) = delete;
  bool ok() const { return pid_ > 0 && input_ >= 0; }
  const TempBoardRoot& root() const { return root_; }
  pid_t pid() const { return pid_; }
  // Types a line on the console.
  void Type(const std::string& line);
  // Waits for a text in the program's output.
  bool Shows(const char* text, int seconds = 30) { return WaitForText(err_, text, seconds); }
  std::string Log() const { return Slurp(err_); }

 private:
  TempBoardRoot root_;
  std::string err_;
  int input_ = -1;
  pid_t pid_ = -1;
};

// True when the tests run under an emulator of another processor (scripts/test-armhf.sh sets
// VEXMOR_EMULATED): several times slower than the board itself, too slow for the few tests that
// hold simulated devices to their real-time rates. Those skip there and say why.
bool UnderEmulation();

// Runs a shell command line and returns its standard output; *status gets the exit status.
std::string RunCommand(const std::string& command, int* status);

// A TCP connection to 127.0.0.1:port, closed on exec; -1 when it cannot be made. With from (a
// loopback address such as "127.0.0.2") the connection comes from that address, as from another host.
int ConnectLoopback(int port, const char* from = nullptr);

// Lines of a text, without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);

// The tune word of a network mode, L and C, as the controller's own setters build it.
uint32_t ControllerTuneWord(int mode, int l, int c);

// Takes every pending amplifier command code out of the ring, oldest first.
std::vector<int> DrainQueue(Works* works);

// Polls a condition every 5 ms for up to timeoutMs of real time; true once it holds.
template <typename F>
bool WaitUntil(F done, int timeoutMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the buttons drive, with the board time of each change.
struct PinRecorder {
  std::mutex mutex;
  std::vector<ButtonEdge> edges;
  PanelButtonsSim::Drive Drive() {
    return [this](int pin, int level) {
      std::lock_guard<std::mutex> lock(mutex);
      edges.push_back({BoardNowUs(), pin, level});
    };
  }
  std::vector<ButtonEdge> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(edges);
  }
};

// A case's description as a name GoogleTest takes for a parameterised case: letters and digits
// kept, everything else '_'.
std::string TestCaseName(const char* description);
