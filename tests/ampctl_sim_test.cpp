// The control port of vexmor-sim against independent peers: Hamlib's daemon with its dummy amplifier answers the same lines in the same shapes, Hamlib's own client reads and switches the amplifier when it can open a connection, and a raw client follows the simulated transceiver and amplifier.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <string>
#include <thread>
#include <vector>

#include "ampctl_client.h"
#include "std_regex.h"
#include "test_support.h"

namespace {

// The simulated board with its control port on a free port, once the amplifier link is up (the
// info names the micro-controller's version only after its reply).
int ControlPortOf(SimProgram* sim) {
  if (!sim->Shows("Control port listening on ", 60)) return 0;
  std::smatch m;
  std::string log = sim->Log();
  if (!std::regex_search(log, m, std::regex("Control port listening on 127\\.0\\.0\\.1:(\\d+)"))) return 0;
  int port = std::stoi(m[1]);
  if (!WaitUntil([&] { return AmpctlValue(port, "_").find("micro-controller V") != std::string::npos; }, 60000))
    return 0;
  return port;
}

std::string ValueBecomes(int port, const std::string& command, const std::string& expected) {
  std::string last;
  WaitUntil([&] { return (last = AmpctlValue(port, command)) == expected; }, 20000);
  return last;
}

// A change, asked again while the port refuses it as too soon after the last one.
std::string Change(AmpctlConnection* c, const std::string& line) {
  std::string answer;
  WaitUntil([&] { return (answer = c->Ask(line)) != "RPRT -9\n"; }, 5000);
  return answer;
}

bool LogShowsAfter(SimProgram* sim, size_t from, const std::string& text) {
  return WaitUntil([&] { return sim->Log().find(text, from) != std::string::npos; }, 20000);
}

// The shape of an answer: "RPRT n" as it is, numbers as <n>, other texts as <text>, labels
// kept ("Frequency(Hz): <n>"). The pieces are the lines, or the fields of a ';', '|' or ','
// separated extended answer.
std::string Shape(const std::string& line, const std::string& answer) {
  char separator = line.empty() || std::string(";|,").find(line[0]) == std::string::npos ? '\n' : line[0];
  std::string text = answer;
  if (separator != '\n' && !text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  static const std::regex number("-?[0-9]+(\\.[0-9]+)?");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    start = end + 1;
    std::string label;
    size_t colon = piece.find(": ");
    if (piece.rfind("RPRT ", 0) != 0 && colon != std::string::npos) {
      label = piece.substr(0, colon + 2);
      piece = piece.substr(colon + 2);
    }
    if (piece.rfind("RPRT ", 0) == 0) {
      out += piece;
    } else if (std::regex_match(piece, number)) {
      out += label + "<n>";
    } else {
      out += label + "<text>";
    }
    out += '|';
  }
  return out;
}

int FreeLoopbackPort() {
  // The ephemeral range is wide: a port from the process id, checked free by a failed connect.
  for (int port = 20000 + getpid() % 20000;; ++port) {
    AmpctlConnection probe(port);
    if (!probe.ok()) return port;
  }
}

TEST(AmpctlOnSimulatedBoard, AnswersInTheShapesOfHamlibsOwnDaemon) {
  int daemonPort = FreeLoopbackPort();
  pid_t daemon = fork();
  if (daemon == 0) {
    execlp("ampctld", "ampctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(daemonPort).c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(daemon, 0);
  SimProgram sim({"--clock-scale", "0.2", "--ampctl", "0"});
  ASSERT_TRUE(sim.ok());
  int port = ControlPortOf(&sim);
  ASSERT_GT(port, 0) << sim.Log();
  ASSERT_TRUE(WaitUntil([&] { return AmpctlConnection(daemonPort).ok(); }, 10000)) << "ampctld did not start";
  AmpctlConnection reference(daemonPort), ours(port);
  ASSERT_TRUE(reference.ok());
  ASSERT_TRUE(ours.ok());
  // The lines both answer alike. Where the port differs on purpose (it refuses set_freq and
  // power on/off, lists the levels this amplifier measures, answers unknown commands) the
  // unit tests hold its answers. Hamlib's daemon also ends the power state's value with a new
  // line whatever the separator (";\\get_powerstat"); the port keeps to the separator.
  const char* lines[] = {
      "f", "\\get_freq", "+f", ";f", "|f", ",f", "+\\get_freq", "l SWR", "+l SWR", "l PWRFORWARD",
      "l PWRREFLECTED", "l PWRINPUT", "+l PWRFORWARD", "l FAULT", "+l FAULT", "l RFPOWER", "+l RFPOWER",
      "l swr", "L SWR 2", "+L SWR 1", "\\set_level SWR 1", "\\set_powerstat abc", "+\\set_powerstat abc",
      "\\set_powerstat 4 \\set_powerstat 2", "\\set_powerstat 2", "\\get_powerstat", "+\\get_powerstat",
      "|\\get_info", "_", "+_", "\\get_info", "R 1", "+R 1", "\\reset 1", "\\dump_state", "+\\dump_state",
      "f l SWR", "f \\get_powerstat _",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(reference.Send(std::string(line) + "\n"));
    std::string expected = reference.ReadQuiet(300);
    ASSERT_FALSE(expected.empty());
    size_t count = static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n'));
    std::string got = ours.Ask(line, static_cast<int>(count));
    EXPECT_EQ(Shape(line, got), Shape(line, expected)) << "ampctld: " << expected << "vexmor: " << got;
  }
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
}

TEST(AmpctlOnSimulatedBoard, FollowsTheSimulatedTransceiverAndSwitchesTheSimulatedAmplifier) {
  SimProgram sim({"--clock-scale", "0.2", "--ampctl", "0"});
  ASSERT_TRUE(sim.ok());
  int port = ControlPortOf(&sim);
  ASSERT_GT(port, 0) << sim.Log();

  sim.Type("freq 7074000");
  EXPECT_EQ(ValueBecomes(port, "f", "7074000"), "7074000");
  sim.Type("freq 21074000");
  EXPECT_EQ(ValueBecomes(port, "f", "21074000"), "21074000");
  sim.Type("freq 7074000");
  EXPECT_EQ(ValueBecomes(port, "f", "7074000"), "7074000");

  // The simulated board starts in standby; the port's operate reaches the amplifier line.
  sim.Type("trace on");
  AmpctlConnection c(port);
  EXPECT_EQ(c.Ask("\\get_powerstat"), "2\n");
  size_t from = sim.Log().size();
  EXPECT_EQ(Change(&c, "\\set_powerstat 4"), "RPRT 0\n");
  EXPECT_TRUE(LogShowsAfter(&sim, from, "amp< AB0;"));
  EXPECT_EQ(ValueBecomes(port, "\\get_powerstat", "4"), "4");
  from = sim.Log().size();
  EXPECT_EQ(Change(&c, "\\set_powerstat 2"), "RPRT 0\n");
  EXPECT_TRUE(LogShowsAfter(&sim, from, "amp< AB1;"));
  EXPECT_EQ(ValueBecomes(port, "\\get_powerstat", "2"), "2");
  sim.Type("trace off");

  // Keyed in operate with a moderate drive: the amplifier's output, not the drive.
  EXPECT_EQ(Change(&c, "\\set_powerstat 4"), "RPRT 0\n");
  EXPECT_EQ(ValueBecomes(port, "\\get_powerstat", "4"), "4");
  sim.Type("drive 1000");
  sim.Type("key");
  EXPECT_TRUE(WaitUntil([&] { return atof(AmpctlValue(port, "l PWRFORWARD").c_str()) > 10; }, 20000));
  double swr = atof(AmpctlValue(port, "l SWR").c_str());
  EXPECT_GE(swr, 1.0);
  EXPECT_LT(swr, 3.0);
  // Standby is refused while the transceiver transmits, as the panel's key skips it.
  EXPECT_EQ(c.Ask("\\set_powerstat 2"), "RPRT -9\n");

  // Too much drive: the amplifier's input-power alarm, shown as the fault text; once the drive
  // is gone, the port's reset runs the reset key's recovery and the fault clears.
  sim.Type("drive 5000");
  std::string fault;
  EXPECT_TRUE(WaitUntil([&] { return (fault = AmpctlValue(port, "l FAULT")).find("PWR IN") != std::string::npos; },
                        20000))
      << fault;
  sim.Type("unkey");
  sim.Type("drive 0");
  EXPECT_TRUE(WaitUntil([&] { return AmpctlValue(port, "l PWRINPUT") == "0"; }, 20000));
  EXPECT_TRUE(WaitUntil([&] {
    c.Ask("R 1");
    return AmpctlValue(port, "l FAULT") == "No Fault";
  }, 20000)) << AmpctlValue(port, "l FAULT");
}

TEST(AmpctlOnSimulatedBoard, HamlibsOwnClientReadsAndSwitchesTheAmplifier) {
  std::string why;
  if (!HamlibClientOpensItsOwnDaemon(&why)) GTEST_SKIP() << why;
  SimProgram sim({"--clock-scale", "0.2", "--ampctl", "0"});
  ASSERT_TRUE(sim.ok());
  int port = ControlPortOf(&sim);
  ASSERT_GT(port, 0) << sim.Log();
  sim.Type("freq 7074000");
  ASSERT_EQ(ValueBecomes(port, "f", "7074000"), "7074000");
  int status = -1;
  std::string out = RunHamlibAmpctl(port, "f", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("7074000"), std::string::npos) << out;
  sim.Type("trace on");
  size_t from = sim.Log().size();
  RunHamlibAmpctl(port, "'\\set_powerstat' 4", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(LogShowsAfter(&sim, from, "amp< AB0;"));
  out = RunHamlibAmpctl(port, "'\\get_powerstat'", &status);
  EXPECT_NE(out.find("4"), std::string::npos) << out;
  out = RunHamlibAmpctl(port, "l SWR l FAULT", &status);
  EXPECT_NE(out.find("No Fault"), std::string::npos) << out;
}

}  // namespace
