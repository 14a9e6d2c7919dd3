// Shared fixtures of the tests: a temporary board root and a works record with its settings record.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/setup_text.h"
#include "core/works.h"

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
// (the record's and the settings' start values), as before the settings file is read.
struct TestWorks {
  TestWorks();
  std::unique_ptr<Works> works;
  std::unique_ptr<SetupText> setup;
  Works* operator->() { return works.get(); }
  Works* get() { return works.get(); }
};

// Runs a shell command line and returns its standard output; *status gets the exit status.
std::string RunCommand(const std::string& command, int* status);

// Lines of a text, without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);

// Takes every pending amplifier command code out of the ring, oldest first.
std::vector<int> DrainQueue(Works* works);

// Polls a condition every 5 ms for up to timeoutMs; true once it holds.
template <typename F>
bool WaitUntil(F done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
