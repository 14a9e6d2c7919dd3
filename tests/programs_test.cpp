// The vexmor and vexmor-sim programs as a user runs them: options, settings dump, staying inside the board root.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include "std_regex.h"
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "setup_start_file.h"
#include "test_support.h"

namespace {

// The programs' board clock: the ~15 s of start-up take about 0.3 real s.
constexpr const char* kClockScale = "0.02";

// Wraps s for the shell that RunCommand's command line goes through, so a blank in a path does not
// split it. The text must hold no single quote itself, since that would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The directory the sanitizers write their reports to (their options' log_path), "" when none.
std::string SanitizerLogDir() {
  // The first of the three variables that names a log_path decides; one that is unset or has no
  // log_path passes the search on to the next.
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* options = getenv(name);
    if (options == nullptr) continue;
    std::string text = options;
    size_t start = text.find("log_path=");
    if (start == std::string::npos) continue;
    // Nine is the length of "log_path=", so start now stands on the first character of the path.
    start += 9;
    size_t end = text.find(':', start);
    // Options are separated by ':', so the path ends there or at the end of the text. With
    // "log_path=/tmp/r/asan:x=1" the path is "/tmp/r/asan", and cutting at the last '/' returns
    // "/tmp/r".
    std::string path = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return path.substr(0, path.rfind('/'));
  }
  return "";
}

}  // namespace

TEST(Programs, DumpOfAnEmptyRootShowsTheStartValuesAndWritesNothing) {
  TempBoardRoot root(false);
  int status;
  std::string out = RunCommand(std::string(VEXMOR_BIN) + " --root " + Quote(root.path()) + " --dump-setup", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, kStartSetupFile);
  // -mindepth 1 leaves the root directory itself out of the listing, so empty output means that
  // not even a directory was made in it.
  EXPECT_EQ(RunCommand("find " + Quote(root.path()) + " -mindepth 1", &status), "");
}

TEST(Programs, DumpAppliesTheReadingRulesAndHidesThePassphrase) {
  TempBoardRoot root;
  // Most rows carry a value the reader does not take as written: 950 is dumped as 750, 100 as 200,
  // 57 as 50, 2 as 0 and x as 1000. NumAntenna is the counterexample, a 3 that must come through
  // unchanged.
  root.WriteFile("/opt/set/setup.txt",
                 "Passphrase: Atop5ecret\nMaxTemperature: 950\nMaxTempAllowed: 75\nMaxTemperature2: 100\n"
                 "NumAntenna: 3\nOffsetPlot: 57\nEnableDebug: 2\nPSpar2: x\n");
  std::string before = root.ReadFile("/opt/set/setup.txt");
  int status;
  std::string out = RunCommand(std::string(VEXMOR_BIN) + " --root " + Quote(root.path()) + " --dump-setup", &status);
  EXPECT_EQ(status, 0);
  // The newline at the end of each expected text pins the whole value; without it "OffsetPlot: 50"
  // would also match 500.
  for (const char* line : {"Passphrase: ********\n", "MaxTemperature: 750\n", "MaxTemperature2: 200\n",
                           "NumAntenna: 3\n", "OffsetPlot: 50\n", "EnableDebug: 0\n", "PSpar2: 1000\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find("Atop5ecret"), std::string::npos);
  // The file above has eight rows, yet the dump lists the whole setup, with values for the
  // settings the file does not mention.
  EXPECT_EQ(SplitLines(out).size(), 82u);
  // The corrected values appear in the dump alone; the file keeps its text, 950 included.
  EXPECT_EQ(root.ReadFile("/opt/set/setup.txt"), before);
}

TEST(Programs, OptionsAreCheckedAndExplained) {
  struct Case {
    std::string command;
    int status;
    const char* text;
  };
  std::string bin = VEXMOR_BIN, sim = VEXMOR_SIM_BIN;
  // Rows that expect status 2 fold standard error into the captured output, while the --help rows
  // do not. The numbers probe the limits from outside: clock scales 0 and 11, a shot interval of
  // 0.01 s, and port 65536, one above the highest TCP port. "80x" shows that trailing letters are
  // refused, and "-1" that a word starting with a dash is still read as the option's value. Some
  // rows give one program an option that belongs to the other.
  for (const Case& c : {Case{bin + " --help", 0, "--dump-setup"}, Case{bin + " --bogus 2>&1", 2, "unknown option --bogus"},
                        Case{bin + " --root 2>&1", 2, "needs a value"},
                        Case{bin + " --clock-scale 0 2>&1", 2, "--clock-scale needs a number"},
                        Case{bin + " --clock-scale 11 2>&1", 2, "--clock-scale needs a number"},
                        Case{bin + " --help", 0, "--clock-scale F"},
                        Case{sim + " --help", 0, "--clock-scale F"},
                        Case{bin + " --model 120 2>&1", 2, "unknown option --model"},
                        Case{sim + " --dump-setup 2>&1", 2, "unknown option --dump-setup"},
                        Case{sim + " --model 90 2>&1", 2, "--model needs 60 or 120"}, Case{sim + " --root / 2>&1", 2, "board root of its own"},
                        Case{bin + " --pictures 2>&1", 2, "needs a value"}, Case{bin + " --help", 0, "--pictures DIR"},
                        Case{bin + " --shot-every 1 x.png 2>&1", 2, "unknown option --shot-every"},
                        Case{sim + " --shot-every 1 2>&1", 2, "needs a value"},
                        Case{sim + " --shot-every 0.01 x.png 2>&1", 2, "--shot-every needs seconds"},
                        Case{sim + " --shot-every 1 \"\" 2>&1", 2, "--shot-every needs seconds"},
                        Case{sim + " --help", 0, "--shot-every SECONDS FILE"},
                        Case{bin + " --panel 8080 2>&1", 2, "unknown option --panel"},
                        Case{sim + " --panel 2>&1", 2, "needs a value"},
                        Case{sim + " --panel 65536 2>&1", 2, "--panel needs a TCP port"},
                        Case{sim + " --panel 80x 2>&1", 2, "--panel needs a TCP port"},
                        Case{sim + " --panel -1 2>&1", 2, "--panel needs a TCP port"},
                        Case{sim + " --help", 0, "--panel PORT"}}) {
    int status;
    std::string out = RunCommand(c.command, &status);
    EXPECT_EQ(status, c.status) << c.command;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.command << ": " << out;
  }
}

// Runs the controller under strace with every link off, stops it with SIGTERM after start-up,
// and checks that everything it created, changed or removed lies inside its board root.
TEST(Programs, ControllerStaysInsideItsBoardRootAndStopsOnSigterm) {
  int status;
  // A trial run on a harmless program, because strace can be installed and still be denied
  // tracing, as in some containers. The test is then skipped, not failed.
  RunCommand("strace -o /dev/null true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "strace cannot trace here";
  TempBoardRoot root;
  root.WriteFile("/opt/set/setup.txt",
                 "EnableLinear: 0\nEnableGPIO: 0\nEnableKeyb: 0\nWebSocket: 0\nEnableCAT: 0\nPassphrase: Aabcdef\n");
  // Both files lie beside the root, not in it: for a root /tmp/b the trace is /tmp/b/../b.trace,
  // that is /tmp/b.trace. The root thus holds none of the test's own output.
  std::string trace = root.path() + "/../" + root.path().substr(root.path().rfind('/') + 1) + ".trace";
  std::string err = root.path() + "/../" + root.path().substr(root.path().rfind('/') + 1) + ".err";
  // LeakSanitizer cannot run under ptrace: in a sanitized build its check at the normal end of
  // the run would fail the exit status, so it is off for the traced controller.
  const char* asan = getenv("ASAN_OPTIONS");
  // strace's -E replaces the variable for the traced program, so the caller's options are copied
  // in front and only the leak setting is added.
  std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0";
  // -f follows threads and child processes too, so writes made by a helper program are in the
  // trace as well. The list names calls that change files, plus open and openat, which are sorted
  // by their flags below, and execve, which shows the programs started.
  pid_t pid = Spawn({"/usr/bin/strace", "-f", "-qq", "-E", asanOptions, "-o", trace, "-e",
                     "trace=open,openat,creat,mkdir,mkdirat,unlink,unlinkat,rename,renameat,renameat2,"
                     "symlink,symlinkat,link,linkat,chmod,fchmodat,truncate,execve",
                     VEXMOR_BIN, "--root", root.path(), "--clock-scale", kClockScale},
                    err);
  ASSERT_TRUE(WaitForText(err, "Start Locale", 60)) << Slurp(err);
  // At scale 0.02 these 300 real ms are about 15 s on the board's clock, in which the controller
  // runs on and its file calls still reach the trace.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The signal goes to the controller itself; strace holds fatal signals for itself.
  std::string controller = RunCommand("pgrep -P " + std::to_string(pid), &status);
  // pgrep -P lists the children of strace and fails when there are none; stopping here keeps
  // std::stoi from throwing on empty text.
  ASSERT_EQ(status, 0);
  kill(std::stoi(controller), SIGTERM);
  int ws;
  // Waiting for strace also means that both files are complete before they are read.
  waitpid(pid, &ws, 0);
  std::string log = Slurp(err);
  // strace ends the way the traced program ended: the signal is a stop request, the run ends
  // with the closing sequence and status 0.
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws << "\n" << log;
  EXPECT_NE(log.find("Closed!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VEXMOR version 01.054"), std::string::npos);
  EXPECT_NE(root.ReadFile("/opt/set/setup.txt").find("EnableLinear: 0\n"), std::string::npos);

  std::string text = Slurp(trace);
  // The contents are in memory by now, so the files go before the next assertion can leave the
  // test.
  unlink(trace.c_str());
  unlink(err.c_str());
  ASSERT_FALSE(text.empty());
  // The groups are the call's name, its first quoted path and the rest of the line. From
  // openat(AT_FDCWD, "/tmp/b/x", O_WRONLY) = 3 come openat, /tmp/b/x and the flags with the
  // result; the directory argument is optional, as open and mkdir have none.
  const std::regex call(R"((\w+)\((?:AT_FDCWD, |\d+, )?"([^"]*)\"(.*))");
  // When this is empty, the exemption below has to be off: every path starts with the empty string
  // and would be skipped.
  const std::string reports = SanitizerLogDir();
  int checked = 0;
  for (const std::string& line : SplitLines(text)) {
    std::smatch m;
    // With -f each line begins with a process number, which is cut off here. Lines without a
    // quoted path, such as exit notes, then fail to match and are passed over.
    std::string body = line.substr(line.find(' ') + 1);
    if (!std::regex_search(body, m, call)) continue;
    std::string name = m[1], path = m[2], rest = m[3];
    if (name == "execve") {
      EXPECT_EQ(path.find("mount"), std::string::npos) << line;
      EXPECT_EQ(path.find("reboot"), std::string::npos) << line;
      continue;
    }
    // Apart from execve, handled above, the traced calls other than open and openat all change the
    // file system. Those two count as writes only when their flags allow writing or creating, so
    // reading outside the root is permitted.
    bool writes = name != "open" && name != "openat";
    if (!writes) writes = rest.find("O_WRONLY") != std::string::npos || rest.find("O_RDWR") != std::string::npos ||
                          rest.find("O_CREAT") != std::string::npos;
    if (!writes) continue;
    if (path == "/dev/null" || path == "/dev/tty") continue;
    if (path.rfind("/tmp/tsan.", 0) == 0) continue;  // the thread sanitizer's own runtime files
    // A sanitizer's report directory, which its runtime makes (parents first) at the start.
    if (!reports.empty() && (reports.rfind(path, 0) == 0 || path.rfind(reports, 0) == 0)) continue;
    ++checked;
    // rfind at position 0 is a "starts with" test on plain text, so the path must begin with the
    // root exactly as it was passed to --root.
    EXPECT_EQ(path.rfind(root.path(), 0), 0u) << line;
  }
  // Without this count the loop would also pass if the pattern matched nothing.
  EXPECT_GT(checked, 0) << "the trace shows no write at all";
}

TEST(Programs, SimulatedBoardPreparesItsRootAndRunsTheController) {
  TempBoardRoot root(false);
  std::string err = root.path() + ".sim.err";
  pid_t pid = Spawn({VEXMOR_SIM_BIN, "--root", root.path(), "--clock-scale", kClockScale}, err);
  // The result is kept and asserted only after the program has been stopped and reaped, so a
  // failed start leaves no process and no log file behind.
  bool started = WaitForText(err, "Start Locale", 60);
  kill(pid, SIGTERM);
  int ws;
  waitpid(pid, &ws, 0);
  std::string log = Slurp(err);
  unlink(err.c_str());
  ASSERT_TRUE(started) << log;
  // The system log is mirrored on standard error.
  EXPECT_NE(log.find("[info] VEXMOR version 01.054"), std::string::npos);
  std::string settings = root.ReadFile("/opt/set/setup.txt");
  // The same 82 lines as a full dump: the simulator writes a complete settings file.
  EXPECT_EQ(SplitLines(settings).size(), 82u);
  EXPECT_NE(settings.find("EnableKeyb: 1\n"), std::string::npos);
  EXPECT_TRUE(root.Exists("/opt/fonts/PTS55F_W.ttf"));
  EXPECT_TRUE(root.Exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
}
