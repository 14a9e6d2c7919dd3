// The vexmor-sim program's console as a user has it: the status line, the trace, the lines typed on standard input.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

// vexmor-sim on a board root of its own, its standard input a pipe, its standard error a file.
class SimProgram {
 public:
  explicit SimProgram(bool trace) : root_(false), err_(root_.path() + ".err") {
    std::vector<std::string> argv = {VEXMOR_SIM_BIN, "--root", root_.path(), "--clock-scale", "0.05"};
    if (trace) argv.push_back("--trace");
    pid_ = Spawn(argv, err_, &input_);
  }
  ~SimProgram() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int ws;
      waitpid(pid_, &ws, 0);
    }
    unlink(err_.c_str());
  }
  bool ok() const { return pid_ > 0 && input_ >= 0; }
  void Type(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  bool Shows(const char* text, int seconds = 30) { return WaitForText(err_, text, seconds); }
  std::string Log() { return Slurp(err_); }

 private:
  TempBoardRoot root_;
  std::string err_;
  int input_ = -1;
  pid_t pid_ = -1;
};

}  // namespace

// By default the board shows its state once a second and not the lines' traffic; typed lines
// reach the devices: a wrong CRC typed for the amplifier shows in the controller's log.
TEST(SimProgram, ShowsAStatusLineAndTakesConsoleLines) {
  SimProgram sim(false);
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Start Locale", 60)) << sim.Log();
  ASSERT_TRUE(sim.Shows("[sim] ")) << sim.Log();
  sim.Type("help");
  EXPECT_TRUE(sim.Shows("ampfault delay MS")) << sim.Log();
  sim.Type("ampfault badcrc 2 ST");
  EXPECT_TRUE(sim.Shows("amplifier faults to come: badcrc 2 ST")) << sim.Log();
  EXPECT_TRUE(sim.Shows("**** CHK ERROR!!")) << sim.Log();
  sim.Type("antenna 2 longwire");
  EXPECT_TRUE(sim.Shows("antenna 2 longwire")) << sim.Log();
  sim.Type("freq 7074000");
  EXPECT_TRUE(sim.Shows("[sim] 7.074000 MHz 40m")) << sim.Log();
  std::string log = sim.Log();
  EXPECT_EQ(log.find("amp< "), std::string::npos);
  EXPECT_EQ(log.find("neb< "), std::string::npos);
  // The trace can be turned on from the console too.
  sim.Type("trace on");
  EXPECT_TRUE(sim.Shows("amp< ST;")) << sim.Log();
}

TEST(SimProgram, TraceOptionShowsTheLinesTraffic) {
  SimProgram sim(true);
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("amp< ST;", 60)) << sim.Log();
  EXPECT_TRUE(sim.Shows("amp> ")) << sim.Log();
  EXPECT_TRUE(sim.Shows("[sim] ")) << sim.Log();
}
