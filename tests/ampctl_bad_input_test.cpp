// The control port of vexmor-sim against clients that misbehave: unknown commands, over-long lines, binary garbage, a hundred connections at once, a client that never reads, one that says nothing; the amplifier link polls on through all of them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ampctl_client.h"
#include "remote/ampctl_answer.h"
#include "remote/ampctl_server.h"
#include "std_regex.h"
#include "test_support.h"

namespace {

// A twentieth of real time: the idle time-out of a minute of board time lasts three seconds.
constexpr double kClockScale = 0.05;

class AmpctlBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.Shows("Control port listening on ", 60)) << sim.Log();
    std::smatch m;
    std::string log = sim.Log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Control port listening on 127\\.0\\.0\\.1:(\\d+)")));
    port = std::stoi(m[1]);
    ASSERT_TRUE(WaitUntil([&] { return AmpctlValue(port, "_").find("micro-controller V") != std::string::npos; }, 60000));
  }
  // Status polls the simulated amplifier has received so far (its trace is on).
  size_t StatusPolls() {
    std::string log = sim.Log();
    size_t n = 0;
    for (size_t at = log.find("amp< ST;"); at != std::string::npos; at = log.find("amp< ST;", at + 1)) ++n;
    return n;
  }
  // The port still answers a new client.
  bool StillAnswers() {
    AmpctlConnection c(port);
    std::string f = c.Ask("f");
    return !f.empty() && std::all_of(f.begin(), f.end() - 1, ::isdigit) && f.back() == '\n';
  }

  SimProgram sim{{"--clock-scale", std::to_string(kClockScale), "--ampctl", "0"}};
  int port = 0;
};

TEST_F(AmpctlBadInput, UnknownCommandsAndGarbageGetTheProtocolsErrorAndTheConnectionGoesOn) {
  AmpctlConnection c(port);
  ASSERT_TRUE(c.ok());
  struct Case {
    std::string line;
    std::string answer;
  };
  const Case cases[] = {
      {"Z", "RPRT -4\n"},
      {"\\bogus", "RPRT -4\n"},
      {"\\set_tuner on", "RPRT -4\nRPRT -4\n"},
      {"l", "RPRT -1\n"},
      {"\\set_powerstat 99999999999999999999999", "RPRT -1\n"},
      {std::string("\x00\x01\xff\xfe", 4), "RPRT -4\n"},
      {std::string("\x80\x81 \x00 \xc3\xa9", 7), "RPRT -4\nRPRT -4\nRPRT -4\n"},
      {"\x1b[2J\x1b[H", "RPRT -4\n"},
      {"\r", ""},
  };
  for (const Case& k : cases) {
    int lines = static_cast<int>(std::count(k.answer.begin(), k.answer.end(), '\n'));
    if (lines == 0) {
      ASSERT_TRUE(c.Send(k.line + "\n"));
      continue;
    }
    EXPECT_EQ(c.Ask(k.line, lines), k.answer) << k.line;
  }
  // A run of binary lines made of no command's letters: one error per token, then the client
  // is served as before.
  std::string garbage;
  for (int i = 0; i < 2000; ++i) garbage += static_cast<char>(i % 7 == 6 ? '\n' : 0x80 + (i * 37) % 0x7f);
  garbage += "\n";
  ASSERT_TRUE(c.Send(garbage));
  std::string answer = c.Ask("f", 2000 / 7 + 2);
  EXPECT_NE(answer.find("RPRT -4\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(answer, std::regex("RPRT -4\n[0-9]+\n$")))
      << answer.substr(answer.size() > 80 ? answer.size() - 80 : 0);
  EXPECT_TRUE(StillAnswers());
}

TEST_F(AmpctlBadInput, AnOverLongLineIsAnErrorAndTheEndOfTheConnection) {
  for (size_t length : {kAmpctlLineMax + 1, size_t{4096}, size_t{100000}}) {
    SCOPED_TRACE(length);
    AmpctlConnection c(port);
    ASSERT_TRUE(c.ok());
    c.Send(std::string(length, 'f'));  // no end of line; the rest may meet a closed socket
    std::string rest;
    EXPECT_TRUE(c.ClosedWithin(10000, &rest));
    EXPECT_EQ(rest, "RPRT -1\n");
  }
  // The longest line taken is answered.
  std::string longest = "f";
  while (longest.size() + 2 <= kAmpctlLineMax) longest += " f";
  AmpctlConnection c(port);
  std::string answer = c.Ask(longest, static_cast<int>(longest.size() / 2 + 1));
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), static_cast<long>(longest.size() / 2 + 1));
  EXPECT_TRUE(StillAnswers());
}

TEST_F(AmpctlBadInput, AHundredClientsAtOnceGetAFewSlotsAndTheLinkPollsOn) {
  sim.Type("trace on");
  ASSERT_TRUE(WaitUntil([&] { return StatusPolls() > 0; }, 20000));
  size_t pollsBefore = StatusPolls();
  std::vector<std::unique_ptr<AmpctlConnection>> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<AmpctlConnection>(port));
  int answered = 0, closed = 0;
  for (auto& c : clients) {
    if (!c->ok()) continue;
    c->Send("f\n");
  }
  for (auto& c : clients) {
    std::string rest;
    if (!c->ok()) continue;
    if (c->ClosedWithin(200, &rest)) {
      ++closed;
    } else if (std::regex_match(rest, std::regex("[0-9]+\n"))) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, kAmpctlClients);
  EXPECT_EQ(closed, 100 - kAmpctlClients);
  // The amplifier link went on polling through it.
  EXPECT_TRUE(WaitUntil([&] { return StatusPolls() > pollsBefore + 20; }, 20000));
  clients.clear();
  EXPECT_TRUE(WaitUntil([&] { return StillAnswers(); }, 10000));
  sim.Type("trace off");
}

TEST_F(AmpctlBadInput, ChangesInALoopNeitherFillTheCommandQueueNorHoldUpTheLink) {
  sim.Type("trace on");
  ASSERT_TRUE(WaitUntil([&] { return StatusPolls() > 0; }, 20000));
  size_t pollsBefore = StatusPolls();
  AmpctlConnection c(port);
  int refused = 0, done = 0;
  for (int i = 0; i < 500; ++i) {
    std::string answer = c.Ask("\\set_powerstat 4 \\set_powerstat 2 R 1", 3);
    for (size_t at = answer.find("RPRT -9"); at != std::string::npos; at = answer.find("RPRT -9", at + 1)) ++refused;
    for (size_t at = answer.find("RPRT 0"); at != std::string::npos; at = answer.find("RPRT 0", at + 1)) ++done;
  }
  EXPECT_EQ(refused + done, 1500);
  EXPECT_GT(refused, done);  // most come too soon after the last
  EXPECT_GT(done, 0);
  EXPECT_TRUE(WaitUntil([&] { return StatusPolls() > pollsBefore + 20; }, 20000));
  EXPECT_EQ(sim.Log().find("command queue full"), std::string::npos);
  sim.Type("trace off");
  EXPECT_TRUE(StillAnswers());
}

TEST_F(AmpctlBadInput, BytesWithoutTheirLineFeedKeepNoSlotWholeLinesDo) {
  // Every slot taken: the first clients each send a line, then one byte every third of the idle
  // time-out and never the end of a line; the last sends a whole line as often.
  std::vector<std::unique_ptr<AmpctlConnection>> tricklers;
  for (int i = 0; i < kAmpctlClients - 1; ++i) {
    tricklers.push_back(std::make_unique<AmpctlConnection>(port));
    ASSERT_TRUE(std::regex_match(tricklers.back()->Ask("f"), std::regex("[0-9]+\n")));
  }
  AmpctlConnection lines(port);
  ASSERT_TRUE(std::regex_match(lines.Ask("f"), std::regex("[0-9]+\n")));
  {
    AmpctlConnection fifth(port);
    EXPECT_TRUE(fifth.ClosedWithin(10000));
  }
  const int idleRealMs = static_cast<int>(kAmpctlIdleMs * kClockScale);
  const auto interval = std::chrono::milliseconds(idleRealMs / 3);
  auto next = std::chrono::steady_clock::now();
  std::vector<bool> open(tricklers.size(), true);
  int answered = 0, unanswered = 0;
  bool tricklersLetGo = WaitUntil([&] {
    for (size_t i = 0; i < tricklers.size(); ++i)
      if (open[i] && tricklers[i]->ClosedWithin(1)) open[i] = false;
    if (std::chrono::steady_clock::now() >= next) {
      next += interval;
      for (size_t i = 0; i < tricklers.size(); ++i)
        if (open[i]) tricklers[i]->Send("f");
      ++(std::regex_match(lines.Ask("f"), std::regex("[0-9]+\n")) ? answered : unanswered);
    }
    return std::none_of(open.begin(), open.end(), [](bool o) { return o; });
  }, idleRealMs + 30000);
  EXPECT_GE(answered, 3);  // the line sender was served all along, past the idle time-out
  EXPECT_EQ(unanswered, 0);
  ASSERT_TRUE(tricklersLetGo);
  EXPECT_TRUE(std::regex_match(lines.Ask("f"), std::regex("[0-9]+\n")));
  // The freed slots serve new clients, while the line sender keeps its own.
  std::vector<std::unique_ptr<AmpctlConnection>> further;
  for (int i = 0; i < kAmpctlClients - 1; ++i) {
    further.push_back(std::make_unique<AmpctlConnection>(port));
    EXPECT_TRUE(std::regex_match(further.back()->Ask("f"), std::regex("[0-9]+\n"))) << i;
  }
}

TEST_F(AmpctlBadInput, ClientsThatNeverReadOrSayNothingAreLetGoAndHoldUpNoOne) {
  // A client asks for the longest answer over and over and reads none of it: it writes without
  // waiting until its socket takes no more, the server's answers having filled the other way.
  int greedy = ConnectLoopback(port);
  ASSERT_GE(greedy, 0);
  std::string burst;
  while (burst.size() < 64 * 1024) burst += "1 1 1 1 1 1 1 1\n";
  size_t sent = 0;
  ASSERT_TRUE(WaitUntil([&] {
    ssize_t n = send(greedy, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<size_t>(n);
    // Full (or already let go by the idle time-out while it was filling).
    return n < 0;
  }, 60000));
  // Far more than one answer's worth: the server stopped reading it once its answers had
  // filled the socket.
  EXPECT_GT(sent, burst.size());
  // Meanwhile another client is served, and one that only connects is let go after the idle
  // time-out, like the greedy one.
  EXPECT_TRUE(StillAnswers());
  AmpctlConnection silent(port);
  ASSERT_TRUE(silent.ok());
  int idleRealMs = static_cast<int>(kAmpctlIdleMs * kClockScale);
  EXPECT_TRUE(silent.ClosedWithin(idleRealMs + 10000));
  // The greedy one ends too once what was written before the end has been read: answers to every
  // line of its backlog, megabytes of them, which a sanitized or emulated build on a busy machine
  // works through many times slower.
  int drainMs = 180000;
  EXPECT_TRUE(WaitUntil([&] {
    char drain[65536];
    ssize_t n = recv(greedy, drain, sizeof drain, MSG_DONTWAIT);
    while (n > 0) n = recv(greedy, drain, sizeof drain, MSG_DONTWAIT);
    return n == 0;
  }, idleRealMs + drainMs));
  close(greedy);
  EXPECT_TRUE(StillAnswers());
}

}  // namespace
