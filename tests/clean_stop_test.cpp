// The stop by SIGTERM or SIGINT: the controller closes as at the end of any run, and a stop that hangs still ends the process.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/controller.h"
#include "record/setup.h"
#include "core/stop_request.h"
#include "threads/threads.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "test_support.h"

namespace {

// Every regular file of the board's /opt/set with its content.
std::map<std::string, std::string> SettingsFiles(const TempBoardRoot& root) {
  std::map<std::string, std::string> files;
  std::string dir = root.Real("/opt/set");
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      if (entry->d_type == DT_REG) files[entry->d_name] = Slurp(dir + "/" + entry->d_name);
    }
    closedir(d);
  }
  return files;
}

// Waits for a child's end for up to `seconds` of real time; false (and the child killed) when it
// did not end.
bool WaitForEnd(pid_t pid, int* ws, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, ws, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, ws, 0);
  return false;
}

class CleanStop : public testing::TestWithParam<int> {};

// The simulated board with its default settings, after start-up, stopped by the signal. A write
// that a power cut interrupted has left its temporary file, which the start-up removes. The
// closing sequence runs, every thread that was started is joined, the settings files are as
// before the signal, and the program exits with status 0 (a stop past the bound would exit 1).
TEST_P(CleanStop, SignalRunsTheShutdownAndLeavesTheSettingsIntact) {
  const int sig = GetParam();
  TempBoardRoot root;
  root.WriteFile("/opt/set/setup.txt.tmpQ1w2E3", "EnableLin");
  std::string err = root.path() + ".err";
  int input = -1;
  pid_t pid = Spawn({VEXMOR_SIM_BIN, "--root", root.path(), "--clock-scale", "0.05"}, err, &input);
  ASSERT_GT(pid, 0);
  bool started = WaitForText(err, "Timer thread started", 120);
  // The supervisor writes the information file once a board second: a run well under way.
  bool running = started && WaitForText(root.Real("/opt/set/info.txt"), "ver.", 60);
  std::map<std::string, std::string> before = SettingsFiles(root);
  kill(pid, sig);
  int ws = 0;
  bool ended = WaitForEnd(pid, &ws, 120);
  close(input);
  std::string log = Slurp(err);
  unlink(err.c_str());
  ASSERT_TRUE(running) << log;
  ASSERT_TRUE(ended) << log;
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws << "\n" << log;
  EXPECT_NE(log.find("removed /opt/set/setup.txt.tmpQ1w2E3, left by an interrupted write"), std::string::npos) << log;

  std::string request = "Stop requested by signal " + std::to_string(sig);
  size_t at = log.find(request);
  ASSERT_NE(at, std::string::npos) << log;
  // The closing sequence, in its order, after the request.
  for (const char* line : {"Close..\n", "[info] Communicator operations end", "[info] Communicator joined Key end",
                           "[info] Communicator joined Wsocket end", "[info] Communicator joined Serial end",
                           "[info] Communicator joined Linear end", "[info] Communicator joined Time end",
                           "[info] Communicator joined GPIO end", "Closed!\n"}) {
    size_t next = log.find(line, at);
    EXPECT_NE(next, std::string::npos) << line << "\n" << log.substr(at);
    if (next != std::string::npos) at = next;
  }
  EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;

  // The settings files: none changed, none added or left half-written. The information file is
  // rewritten by the running supervisor; it only has to be whole.
  std::map<std::string, std::string> after = SettingsFiles(root);
  ASSERT_TRUE(before.count("setup.txt")) << log;
  for (auto& [name, text] : after) {
    EXPECT_FALSE(IsSettingsTemporaryName(name.c_str())) << name;
    EXPECT_TRUE(before.count(name)) << name;
  }
  for (auto& [name, text] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    if (name == "info.txt") {
      EXPECT_NE(after[name].find("ver."), std::string::npos) << after[name];
    } else {
      EXPECT_EQ(after[name], text) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CleanStop, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// Stand-in threads: each runs until running is 0, except the supervisor's, which never ends.
// The button thread's stand-in empties the power micro's mailbox, as the real one does.
std::atomic<bool> g_supervisorStarted{false};

void* EndsWithTheRun(void* arg) {
  auto* w = static_cast<Works*>(arg);
  while (w->running.load() != 0) {
    if (w->TinyMailbox.load() != 0) w->TinyMailbox = 0;
    BoardSleepMs(2);
  }
  return nullptr;
}

void* NeverEnds(void*) {
  g_supervisorStarted = true;
  for (;;) BoardSleepMs(10);
}

// A run whose supervisor thread hangs: after the signal the shutdown waits in its join, and
// kStopBoundMs of board time later the process ends with kStopHungExitStatus and says why.
TEST(CleanStopDeathTest, StopThatHangsEndsTheProcessAfterTheBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto hangingRun = [] {
    TempBoardRoot root;
    root.WriteFile(kSetupPath, "EnableLinear: 0\nWebSocket: 0\nEnableKeyb: 0\nExtIoEnable: 0\n");
    for (int i = 0; i < static_cast<int>(ThreadId::Count); ++i)
      SetThreadFunction(static_cast<ThreadId>(i), EndsWithTheRun);
    SetThreadFunction(ThreadId::Timer, NeverEnds);
    SetBoardClockScale(0.02);
    LogOpen(true);
    static Works works{};
    std::thread controller([] { RunController(&works); });
    while (works.startupComplete.load() == 0 || !g_supervisorStarted.load()) BoardSleepMs(10);
    kill(getpid(), SIGTERM);
    controller.join();  // never returns: the join of the supervisor hangs
    fprintf(stderr, "the run ended\n");
    _exit(5);
  };
  // The process ends by design with threads that were never joined: the thread sanitizer's
  // report of them at the exit is no fault here, so the child runs without it.
  const char* tsan = getenv("TSAN_OPTIONS");
  std::string saved = tsan != nullptr ? tsan : "";
  setenv("TSAN_OPTIONS", (saved.empty() ? "" : saved + ":").append("report_thread_leaks=0").c_str(), 1);
  EXPECT_EXIT(hangingRun(), testing::ExitedWithCode(kStopHungExitStatus),
              "Stop requested by signal 15(.|\n)*Communicator operations end(.|\n)*The stop did not end within 10 s");
  if (tsan != nullptr) setenv("TSAN_OPTIONS", saved.c_str(), 1);
  else unsetenv("TSAN_OPTIONS");
}

}  // namespace
