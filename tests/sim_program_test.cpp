// The vexmor-sim program's console as a user has it: the status line, the trace, the lines typed on standard input.
#include <gtest/gtest.h>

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
