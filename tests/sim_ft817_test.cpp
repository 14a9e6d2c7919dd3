// The simulated FT-817 checked by an independent client, Hamlib's rigctl with its FT-817 backend, and its faults as the controller's link sees them.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "sim/ft817_transceiver.h"
#include "test_support.h"

namespace {

// The shell's "command -v" exits with 0 only when it finds the program; its output is discarded
// because the status alone decides.
bool RigctlInstalled() {
  int status = 0;
  RunCommand("command -v rigctl >/dev/null 2>&1", &status);
  return status == 0;
}

TEST(SimFt817, RigctlReadsTheFrequencyAndModeTheSimulationSet) {
  if (!RigctlInstalled()) GTEST_SKIP() << "rigctl is not installed (Debian's libhamlib-utils; scripts/setup.sh installs it)";
  Ft817Sim radio;
  ASSERT_TRUE(radio.Start());
  struct Case {
    const char* command;
    const char* mode;
    const char* frequency;
    const char* modeName;
  } cases[] = {
      {"ft817 freq 14074000", "ft817 mode usb", "14074000", "USB"},
      {"ft817 freq 7030500", "ft817 mode cw", "7030500", "CW"},
      {"ft817 freq 3650000", "ft817 mode lsb", "3650000", "LSB"},
  };
  // Each round sets the radio through its console and reads it back over the serial device, so the
  // two paths must agree.
  for (const Case& c : cases) {
    ASSERT_EQ(radio.Command(c.command), "");
    ASSERT_EQ(radio.Command(c.mode), "");
    int status = -1;
    // A hung rigctl is ended after 30 seconds and then fails the status check. Error text is
    // merged into the output so that it shows in the failure message.
    std::string out = RunCommand("timeout 30 rigctl -m 1020 -s 38400 -r " + radio.DevicePath() + " f m 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines = SplitLines(out);
    // "f" prints the frequency on the first line and "m" the mode on the second; the passband
    // after it is not checked.
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0], c.frequency) << out;
    EXPECT_EQ(lines[1], c.modeName) << out;
  }
  EXPECT_GT(radio.FrequencyRequests(), 0u);
}

TEST(SimFt817, ConsoleLinesAreCheckedBeforeTheyChangeAnything) {
  Ft817Sim radio;
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {{"ft817 freq 14074000", true}, {"ft817 freq -5", false}, {"ft817 freq 1000000000", false},
               {"ft817 mode dig", true},      {"ft817 mode xyz", false}, {"ft817 stray", true},
               {"ft817 stray 6", false},      {"ft817 slow 200", true},  {"ft817 silent maybe", false},
               {"ft817 garbage 3", true},     {"ft817", false},          {"ft817 freq 7000000 extra", false}};
  // An empty answer means the line was accepted. The refused frequencies and "mode xyz" follow
  // accepted ones, so the values below prove that a refusal changes nothing.
  for (const Case& c : cases) EXPECT_EQ(radio.Command(c.line).empty(), c.ok) << c.line;
  EXPECT_EQ(radio.Frequency(), 14074000);
  EXPECT_EQ(radio.Mode(), kFt817Dig);
}

}  // namespace
