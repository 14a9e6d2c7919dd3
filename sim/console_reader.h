// The lines typed on the simulated board's console, read on a thread of their own that stops on
// request, so that the program never ends while a typed command is still being carried out.
#pragma once

#include <functional>
#include <string>
#include <thread>

class ConsoleReader {
 public:
  using OnLine = std::function<void(const std::string& line)>;
  ConsoleReader() = default;
  ~ConsoleReader();  // Stop()
  ConsoleReader(const ConsoleReader&) = delete;
  ConsoleReader& operator=(const ConsoleReader&) = delete;

  // Reads fd until it ends, then waits for Stop(). Each line that is not empty goes, without its
  // line end, to onLine on the reader's thread; a line longer than kLineMax is cut to that
  // length. False when the reader cannot be started.
  bool Start(int fd, OnLine onLine);
  // Wakes the reader and waits for it: the line being handled is finished first.
  void Stop();

  static constexpr size_t kLineMax = 255;

 private:
  void Run(int fd);

  OnLine onLine_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};
