// The vexmor-sim program's console as a user has it: the status line, the trace, the lines typed on standard input.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <map>
#include <string>

#include "test_support.h"

// By default the board shows its state once a second and not the lines' traffic; typed lines
// reach the devices: a wrong CRC typed for the amplifier shows in the controller's log.
TEST(SimProgram, ShowsAStatusLineAndTakesConsoleLines) {
  SimProgram sim;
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
  SimProgram sim({"--trace"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("amp< ST;", 60)) << sim.Log();
  EXPECT_TRUE(sim.Shows("amp> ")) << sim.Log();
  EXPECT_TRUE(sim.Shows("[sim] ")) << sim.Log();
}

// Every thread of the running board has a name of its own, so that top -H and the processor
// benchmark tell them apart: the main thread keeps the program's, the simulated devices' begin
// with "sim-", the controller's are named after what they do.
TEST(SimProgram, EveryThreadHasAName) {
  SimProgram sim;
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Timer thread started", 120)) << sim.Log();
  const std::string tasks = "/proc/" + std::to_string(sim.pid()) + "/task";
  std::map<std::string, int> names;
  DIR* dir = opendir(tasks.c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  closedir(dir);
  std::string all;
  for (const auto& [name, count] : names) all += name + " x" + std::to_string(count) + "\n";
#if defined(__SANITIZE_THREAD__)
  int runtime = 1;  // the thread sanitizer's background thread keeps the program's name
#else
  int runtime = 0;
#endif
  if (UnderEmulation()) ++runtime;  // so does qemu-user's own thread
  EXPECT_EQ(names["vexmor-sim"], 1 + runtime) << all;  // the main thread alone
  for (const char* name : {"gpio", "linear", "time", "extio", "sim-amp", "sim-neb", "sim-console"})
    EXPECT_EQ(names.count(name), 1u) << name << " missing among\n" << all;
}
