// The remote server of vexmor-sim against two independent clients: Debian's python3-websockets and a raw socket in the existing client's dialect; both see the status and work the simulated amplifier.
#include <gtest/gtest.h>

#include <chrono>
#include "std_regex.h"
#include <string>
#include <thread>

#include "remote_client.h"
#include "test_support.h"

namespace {

struct Remote {
  int port = 0;
  std::string passphrase;
};

// Starts the simulated board with its remote server on a free port, at a fifth of real time so
// that its status frames come at a rate a script reads comfortably.
bool RemoteOf(SimProgram* sim, Remote* out) {
  if (!sim->Shows("Listening on port ", 60)) return false;
  std::smatch m;
  std::string log = sim->Log();
  if (!std::regex_search(log, m, std::regex("passphrase +(\\S+)"))) return false;
  out->passphrase = m[1];
  if (!std::regex_search(log, m, std::regex("Listening on port (\\d+)"))) return false;
  out->port = std::stoi(m[1]);
  return out->port > 0;
}

// The status texts seen after each command, from the client's JSON answer.
std::vector<std::string> StatusAfterCommands(const std::string& json) {
  std::vector<std::string> out;
  std::regex entry("\\{\"command\": \"[A-Z0-9]+\", \"status\": \"([^\"]*)\"\\}");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// The antenna output the simulated amplifier has selected, from its console ("2* " marks it),
// asked again until it is the one expected or the time is up: the controller's record changes
// before its command has gone down the amplifier line.
std::string SelectedAntenna(SimProgram* sim, const std::string& expected) {
  std::string last;
  std::regex selected("antenna outputs:.*?(\\d)\\* ");
  for (int attempt = 0; attempt < 50 && last != expected; ++attempt) {
    sim->Type("antenna");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string log = sim->Log();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), selected); it != std::sregex_iterator(); ++it)
      last = (*it)[1];
  }
  return last;
}

TEST(RemoteOnSimulatedBoard, AStandardClientSeesTheStatusAndWorksTheAmplifier) {
  SimProgram sim({"--clock-scale", "0.2", "--remote", "0"});
  ASSERT_TRUE(sim.ok());
  Remote remote;
  ASSERT_TRUE(RemoteOf(&sim, &remote)) << sim.Log();
  EXPECT_EQ(remote.passphrase, "Avexsim");
  int status = 0;
  std::string json = RunCommand(std::string("/usr/bin/python3 ") + VEXMOR_SOURCE_DIR + "/tests/remote/ws_client.py --port " +
                                    std::to_string(remote.port) + " --passphrase " + remote.passphrase +
                                    " --send ZUNAAN2 --send ZUNAAT2 --send ZUNATU0 --send ZUNATU1 --settle 30 --frames 60",
                                &status);
  ASSERT_EQ(status, 0) << json;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex("\"status_frames\": (\\d+)"))) << json;
  EXPECT_GE(std::stoi(m[1]), 60);
  ASSERT_TRUE(std::regex_search(json, m, std::regex("\"heartbeats\": (\\d+)"))) << json;
  EXPECT_GT(std::stoi(m[1]), 0);
  std::vector<std::string> after = StatusAfterCommands(json);
  ASSERT_EQ(after.size(), 4u) << json;
  for (const std::string& text : after) ASSERT_GE(text.size(), 43u) << text;
  EXPECT_EQ(after[0][6], '1') << "second antenna: " << after[0];
  EXPECT_EQ(after[1][5], '2') << "attenuator step 2: " << after[1];
  EXPECT_EQ(after[2][8], 'B') << "tuner bypassed: " << after[2];
  EXPECT_EQ(after[3][8], 'T') << "tuner in line: " << after[3];
  // The simulated amplifier itself has switched to the second antenna output.
  EXPECT_EQ(SelectedAntenna(&sim, "2"), "2") << sim.Log();
}

TEST(RemoteOnSimulatedBoard, TheExistingClientsDialectWorksToo) {
  SimProgram sim({"--clock-scale", "0.2", "--remote", "0"});
  ASSERT_TRUE(sim.ok());
  Remote remote;
  ASSERT_TRUE(RemoteOf(&sim, &remote)) << sim.Log();
  RawClient c;
  ASSERT_TRUE(c.Connect(remote.port));
  std::string answer = c.Handshake(LegacyRequest("dGhlIHNhbXBsZSBub25jZQ==", remote.port), 20000);
  ASSERT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << answer;
  ASSERT_TRUE(c.SendText(remote.passphrase));
  ServerFrame f;
  ASSERT_TRUE(c.ReadFrameOfType("ST", &f, 30000));
  EXPECT_EQ(f.payload.size(), 60u);
  ASSERT_TRUE(c.SendBinary("STZUNAAN3"));
  // Heartbeats keep the connection up while the command takes effect.
  bool third = false;
  for (int i = 0; i < 400 && !third; ++i) {
    if (i % 20 == 0) c.SendBinary("HB00000000");
    if (!c.ReadFrameOfType("ST", &f, 5000)) break;
    third = f.payload[2 + 6] == '2';
  }
  EXPECT_TRUE(third);
  EXPECT_EQ(SelectedAntenna(&sim, "3"), "3") << sim.Log();
}

}  // namespace
