// The control port's options of vexmor and vexmor-sim: their values, their refusals, the help text's warning, and the port staying closed without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_line.h"
#include "test_support.h"

namespace {

// Checks the control port's options at two levels: the parser and help text are called directly,
// and a started simulator shows the default. The table runs once for each value of simulatedBoard,
// so both programs must accept and refuse the same arguments.
struct Case {
  // Without the program name, which the loop puts in front.
  std::vector<const char*> args;
  bool ok;
  // Port and address are compared only when ok is true; in refused rows they are fillers.
  int port;
  const char* address;
};

TEST(AmpctlOptions, PortAndAddressAreTakenOrRefusedByBothPrograms) {
  const Case cases[] = {
      {{}, true, -1, ""},
      {{"--ampctl", "4531"}, true, 4531, ""},
      {{"--ampctl", "0"}, true, 0, ""},
      {{"--ampctl", "65535"}, true, 65535, ""},
      {{"--ampctl", "4531", "--ampctl-address", "0.0.0.0"}, true, 4531, "0.0.0.0"},
      {{"--ampctl-address", "192.168.1.20", "--ampctl", "4531"}, true, 4531, "192.168.1.20"},
      {{"--ampctl"}, false, -1, ""},
      {{"--ampctl", "65536"}, false, -1, ""},
      {{"--ampctl", "-1"}, false, -1, ""},
      {{"--ampctl", "45x"}, false, -1, ""},
      {{"--ampctl", ""}, false, -1, ""},
      {{"--ampctl-address", "localhost"}, false, -1, ""},
      {{"--ampctl-address", "::1"}, false, -1, ""},
      {{"--ampctl-address", "1.2.3.4; reboot"}, false, -1, ""},
      {{"--ampctl-address"}, false, -1, ""},
  };
  for (bool simulatedBoard : {false, true}) {
    for (const Case& c : cases) {
      // The parser takes main's argv type, hence the casts; the strings are literals and must not
      // be written to.
      std::vector<char*> argv = {const_cast<char*>("vexmor")};
      for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
      SCOPED_TRACE(testing::Message() << simulatedBoard << " " << (c.args.empty() ? "" : c.args.back()));
      CommandLine options;
      EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &options, simulatedBoard), c.ok);
      if (c.ok) {
        // -1 stands for no port given, which keeps it distinct from 0, a value the option accepts.
        EXPECT_EQ(options.ampctlPort, c.port);
        EXPECT_EQ(options.ampctlAddress, c.address);
      } else {
        // A refusal must also leave a message to show.
        EXPECT_FALSE(options.error.empty());
      }
    }
  }
}

TEST(AmpctlOptions, TheHelpSaysTheProtocolIsUnauthenticated) {
  for (bool simulatedBoard : {false, true}) {
    std::string help = UsageText(simulatedBoard);
    EXPECT_NE(help.find("--ampctl PORT"), std::string::npos);
    EXPECT_NE(help.find("--ampctl-address ADDR"), std::string::npos);
    EXPECT_NE(help.find("NO AUTHENTICATION"), std::string::npos);
    EXPECT_NE(help.find("127.0.0.1"), std::string::npos);
  }
}

// Without the option the port is closed: the controller starts, and nothing listens on it.
TEST(AmpctlOptions, ThePortIsClosedUnlessAsked) {
  SimProgram sim({"--clock-scale", "0.2"});
  ASSERT_TRUE(sim.ok());
  // Wait for this line first: a missing log text proves nothing until the start has got this far.
  ASSERT_TRUE(sim.Shows("Start Locale", 120)) << sim.Log();
  EXPECT_EQ(sim.Log().find("Control port"), std::string::npos);
}

}  // namespace
