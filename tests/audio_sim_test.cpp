// The audio of vexmor-sim in remote operation, against a raw-socket client: the simulated receiver's tone reaches the client, the client's tone comes out of the simulated transmitter's microphone input.
#include <gtest/gtest.h>

#include <cstring>
#include "std_regex.h"
#include <string>
#include <vector>

#include "audio_client.h"
#include "audio_tone.h"
#include "sim/sim_audio.h"
#include "test_support.h"

namespace {

// Remote operation with the audio settings of a full settings file: 10 ms chunks, 100 ms of
// buffering, a device buffer of ten 4 ms periods.
TEST(AudioOnSimulatedBoard, ReceiverAudioReachesTheClientAndTheClientsAudioIsPlayed) {
  if (UnderEmulation()) GTEST_SKIP() << "under emulation on a busy machine the simulated sound card's 48 kHz pace and the coding fall behind real time";
  SimProgram sim({"--clock-scale", "0.5", "--remote", "0"},
                 {{"/opt/set/setup.txt", "LocalRemote: 1\nEnableKeyb: 0\nPassphrase: Atest12\nTcpPort: 0\nChunkTime: 10.000000\nBufferingTime: 100.000000\nAudioBuffers: 10\n"}});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Listening on port ", 60)) << sim.Log();
  std::smatch m;
  std::string log = sim.Log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Listening on port (\\d+)")));
  int port = std::stoi(m[1]);
  // Remote operation starts both audio threads; playback is ready once its device is set up.
  ASSERT_TRUE(sim.Shows("capture audio interface prepared", 60)) << sim.Log();
  ASSERT_TRUE(sim.Shows("th_scrivi playback sw_params freed", 60)) << sim.Log();

  AudioClient client;
  ASSERT_TRUE(client.Join(port, "Atest12"));
  ASSERT_TRUE(WaitUntil([&] { return client.Received().size() >= 2u * 48000 * 2; }, 20000)) << sim.Log();
  std::vector<int16_t> left = LeftChannel(client.Received());
  std::vector<int16_t> span(left.begin() + 24000, left.begin() + 24000 + 48000);
  ToneFit heard = FitTone(span, 950, 1050);
  EXPECT_NEAR(heard.hz, 1000.0, 1.0);
  EXPECT_NEAR(heard.levelDb, -6.0, 1.0);
  EXPECT_LT(heard.residualDb, -20.0);

  // The transceiver takes the client's audio while it transmits.
  size_t mark = sim.Log().size();
  sim.Type("key");
  ASSERT_TRUE(WaitUntil([&] { return sim.Log().find("tx", mark) != std::string::npos; }, 10000));
  sim.Type("status");
  ASSERT_TRUE(WaitUntil([&] { return sim.Log().find(" tx  ", mark) != std::string::npos; }, 10000)) << sim.Log();
  // The simulated sound device keeps the program's board clock, twice as fast as real time: the
  // client sends at that pace.
  client.SendTone(600.0, -10.0, 250, 2.0, [] {});
  client.Leave();
  ASSERT_TRUE(sim.Shows("th_scrivi output audio interface closed", 20)) << sim.Log();
  std::string bytes = Slurp(sim.root().Real(kSimAudioOutPath));
  std::vector<int16_t> played(bytes.size() / 2);
  memcpy(played.data(), bytes.data(), played.size() * 2);
  std::vector<int16_t> out = LeftChannel(played);
  long onset = FirstAbove(out, 2000);
  ASSERT_GE(onset, 0) << "nothing of the client's tone was played\n" << sim.Log();
  ASSERT_GT(static_cast<long>(out.size()), onset + 4800 + 48000);
  std::vector<int16_t> tone(out.begin() + onset + 4800, out.begin() + onset + 4800 + 48000);
  ToneFit sent = FitTone(tone, 550, 650);
  EXPECT_NEAR(sent.hz, 600.0, 1.0);
  EXPECT_NEAR(sent.levelDb, -10.0, 1.0);
  EXPECT_LT(sent.residualDb, -20.0);
  EXPECT_LE(LongestQuietRunMs(out, onset, onset + 48000 + 4800), 10);
}

}  // namespace
