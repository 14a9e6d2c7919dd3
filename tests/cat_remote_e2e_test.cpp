// vexmor-sim in remote operation: the client's "CA" texts reach the simulated transceiver's CAT port unchanged and each answer comes back as one "CA" frame; "CW" events key it.
#include <gtest/gtest.h>

#include "std_regex.h"
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote_client.h"
#include "test_support.h"

namespace {

constexpr const char* kPassphrase = "Acat123";

class RemoteCatOnTheSimulatedBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.Shows("Remote GO!", 90)) << sim.Log();
    ASSERT_TRUE(sim.Shows("OK works->catFD=", 60)) << sim.Log();
    ASSERT_TRUE(sim.Shows("Listening on port ", 60)) << sim.Log();
    std::smatch m;
    std::string log = sim.Log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Listening on port (\\d+)")));
    port = std::stoi(m[1]);
    ASSERT_TRUE(client.Connect(port));
    ASSERT_FALSE(client.Handshake(LegacyRequest("dGhlIHNhbXBsZSBub25jZQ==", port), 20000).empty());
    ASSERT_TRUE(client.SendText(kPassphrase));
    ServerFrame f;
    ASSERT_TRUE(client.ReadFrameOfType("ST", &f, 30000));
    // The client reads all along and sends its heartbeat, as a client does: one that stops
    // reading loses frames, and one silent for 12 s loses its
    // connection. The "CA" answers are kept.
    reader = std::thread([this] {
      ServerFrame frame;
      auto nextBeat = std::chrono::steady_clock::now();
      while (!stop) {
        if (std::chrono::steady_clock::now() >= nextBeat) {
          client.SendBinary("HB00000000");
          nextBeat += std::chrono::milliseconds(200);
        }
        if (!client.ReadFrame(&frame, 50)) {
          if (client.ended()) return;
          continue;
        }
        if (frame.b0 == 0x82 && frame.payload.compare(0, 2, "CA") == 0) {
          std::lock_guard<std::mutex> lock(mutex);
          answers.push_back(frame.payload.substr(2));
        }
      }
    });
  }
  void TearDown() override {
    stop = true;
    if (reader.joinable()) reader.join();
  }
  // The "CA" answers once n have come (or what came within timeoutMs).
  std::vector<std::string> Answers(size_t n, int timeoutMs) {
    WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return answers.size() >= n;
    }, timeoutMs);
    std::lock_guard<std::mutex> lock(mutex);
    return answers;
  }
  // The texts the CAT port received, oldest first.
  std::vector<std::string> PortReceived() {
    size_t from = sim.Log().size();
    sim.Type("catport received");
    EXPECT_TRUE(WaitUntil([&] { return sim.Log().find("received end", from) != std::string::npos; }, 10000));
    std::string text = sim.Log().substr(from);
    std::vector<std::string> out;
    static const std::regex line("cat< ([^\\n]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  }

  // Real time: at a faster clock the senders' 10 ms for the socket shrink with it, and a loaded
  // machine would drop answers as the server rightly drops frames it cannot place in time.
  SimProgram sim{{"--clock-scale", "1", "--remote", "0"},
                 {{"/opt/set/setup.txt", std::string("LocalRemote: 1\nTcpPort: 0\nEnableKeyb: 0\nAudioIn: null\nAudioOut: null\nPassphrase: ") +
                                             kPassphrase + "\n"}}};
  RawClient client;
  int port = 0;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> answers;
};

TEST_F(RemoteCatOnTheSimulatedBoard, CatTextsPassUnchangedAndEachAnswerIsOneFrame) {
  if (UnderEmulation()) GTEST_SKIP() << "in real time under emulation the frame senders' bounded wait for the socket runs out and answers are dropped";
  const char* const texts[] = {"CAFA;", "CAXX;FB;", "CAFA00007100000;", "CAFA;", "CAMD;", "CAZZ;"};
  for (const char* text : texts) ASSERT_TRUE(client.SendBinary(text));
  // The answers, in order, each one frame: the frequency, the new frequency, the mode, "?;".
  EXPECT_EQ(Answers(4, 20000), (std::vector<std::string>{"FA00014070000;", "FA00007100000;", "MD1;", "?;"}));
  std::vector<std::string> received = PortReceived();
  // After the search's "DT;" (one from the start-up probe, one from the CAT thread).
  std::vector<std::string> expected = {"DT;", "DT;", "FA;", "FA00007100000;", "FA;", "MD;", "ZZ;"};
  EXPECT_EQ(received, expected);
  // The EXT IO side of the same transceiver moved too.
  sim.Type("status");
  EXPECT_TRUE(sim.Shows("7.100000 MHz 40m", 30)) << sim.Log().substr(sim.Log().size() > 3000 ? sim.Log().size() - 3000 : 0);
}

TEST_F(RemoteCatOnTheSimulatedBoard, KeyingEventsKeyTheTransceiverInOrder) {
  // Client time stamps 1000.000 s .. on the client's own clock; key down, up, down, up.
  const char kinds[] = {'T', 'R', 'T', 'R'};
  for (int i = 0; i < 4; ++i) {
    std::string body = "CW";
    uint32_t sec = 1000, usec = static_cast<uint32_t>(i * 60000);
    for (uint32_t v : {sec, usec})
      for (int s = 24; s >= 0; s -= 8) body += static_cast<char>((v >> s) & 0xFF);
    body += kinds[i];
    ASSERT_TRUE(client.SendBinary(body));
  }
  std::vector<std::string> received;
  ASSERT_TRUE(WaitUntil([&] {
    received = PortReceived();
    return received.size() >= 6;
  }, 30000));
  EXPECT_EQ(std::vector<std::string>(received.begin() + 2, received.end()),
            (std::vector<std::string>{"CI2;", "CI0;", "CI2;", "CI0;"}));
}

// A key-down still waiting for its time when the client leaves never keys the transmitter: the
// end of the session drops it and releases the key, and only then sends "RX;".
TEST_F(RemoteCatOnTheSimulatedBoard, AKeyDownQueuedWhenTheClientLeavesNeverKeys) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // One second of audio delay (100 chunks of 10 ms): the key-down waits that long for its time.
  ASSERT_TRUE(client.SendBinary("CFxy" + be32(0) + be32(0) + be32(10000) + be32(10000) + be32(100)));
  ASSERT_TRUE(client.SendBinary("CW" + be32(1000) + be32(0) + "T"));
  stop = true;
  reader.join();
  client.Close();
  ASSERT_TRUE(sim.Shows("TCP closed", 20)) << sim.Log();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<std::string> received = PortReceived();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), "RX;");
  for (const std::string& text : received) EXPECT_NE(text, "CI2;") << "the queued key-down ran";
}

}  // namespace
