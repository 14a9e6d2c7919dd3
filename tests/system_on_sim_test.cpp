// The board's probes on the running simulated board: what the panel shows, and a board whose probes hang.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// The "TIME: " line of the information file the supervisor writes with every LAN probe.
std::string InfoTime(const SimProgram& sim) {
  std::string info = Slurp(sim.root().Real("/opt/set/info.txt"));
  size_t at = info.find("TIME: ");
  return at == std::string::npos ? "" : info.substr(at, info.find('\n', at) - at);
}

}  // namespace

// Probes that never end are stopped at their bounds and reported; the supervisor goes on
// writing its information file with a fresh date, and once the probes answer again the next
// LAN probe shows the link.
TEST(SystemOnTheSimulatedBoard, HungProbesAreStoppedAndTheControllerGoesOn) {
  SimProgram sim;
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Start Locale", 60)) << sim.Log();
  sim.Type("probes hang");
  ASSERT_TRUE(sim.Shows("probes hang\n")) << sim.Log();
  ASSERT_TRUE(sim.Shows("stopped: still running after 2000 ms", 60)) << sim.Log();   // my_temp
  ASSERT_TRUE(sim.Shows("stopped: still running after 30000 ms", 60)) << sim.Log();  // my_zuna
  EXPECT_TRUE(sim.Shows("!!!myzuna: 0 ")) << sim.Log();
  std::string first;
  ASSERT_TRUE(WaitUntil([&] { return !(first = InfoTime(sim)).empty(); }, 60000)) << sim.Log();
  EXPECT_TRUE(WaitUntil([&] { std::string t = InfoTime(sim); return !t.empty() && t != first; }, 60000))
      << first << "\n" << sim.Log();

  sim.Type("lan up 01.099 001.000");
  sim.Type("probes answer");
  EXPECT_TRUE(sim.Shows("!!!myzuna: 2 01.099 001.000 LAN 192.0.2.10", 60)) << sim.Log();
}
