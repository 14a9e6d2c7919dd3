// Remote CW keying: when each event is due, and the CW thread keying the simulated CAT port through the queue's wrap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/board_clock.h"
#include "platform/serial_port.h"
#include "sim/neb_cat_port.h"
#include "sim/neb_transceiver.h"
#include "test_support.h"
#include "transceiver/cw_keying.h"

namespace {

constexpr int64_t kCwEndWaitMs = 500;

constexpr int64_t kMs = 1000;

// An event with its client time and its arrival, both in µs.
CwEvent Event(char kind, int64_t clientUs, int64_t arrivalUs) {
  CwEvent e{};
  e.clientSec = static_cast<uint32_t>(clientUs / 1000000);
  e.clientUsec = static_cast<uint32_t>(clientUs % 1000000);
  e.arrivalSec = static_cast<int32_t>(arrivalUs / 1000000);
  e.arrivalUsec = static_cast<int32_t>(arrivalUs % 1000000);
  e.event = kind;
  return e;
}

TEST(CwTiming, TheAudioDelayIsTheBufferedSampleFramesAt48kHz) {
  struct Case {
    int32_t chunks, frames;
    int64_t us;
  } cases[] = {{10, 480, 100000}, {100, 240, 500000}, {0, 480, 0}, {1, 48, 1000}, {3, 1, 62}};
  for (const Case& c : cases) EXPECT_EQ(CwAudioDelayUs(c.chunks, c.frames), c.us) << c.chunks << " x " << c.frames;
}

TEST(CwTiming, AKeyDownRunsOneAudioDelayAfterItsArrivalAndTheKeyUpKeepsTheClientsRhythm) {
  const int64_t audio = CwAudioDelayUs(10, 480);  // 100 ms
  // The client's clock reads 5000 s when this board's reads 1,700,000,000 s: only differences count.
  const int64_t client = 5000LL * 1000000;
  const int64_t local = 1700000000LL * 1000000;
  CwTiming t;
  // Key-down 30 ms late: run 100 ms after its arrival.
  int64_t down = CwEventDueUs(Event('T', client, local + 30 * kMs), &t, audio);
  EXPECT_EQ(down, local + 30 * kMs + 100 * kMs);
  // The key-up, sent 60 ms later, runs 60 ms after the key-down however late it arrives.
  for (int64_t lateMs : {0, 10, 45, 80, 120}) {
    CwTiming copy = t;
    int64_t up = CwEventDueUs(Event('R', client + 60 * kMs, local + 60 * kMs + lateMs * kMs), &copy, audio);
    EXPECT_EQ(up, down + 60 * kMs) << lateMs << " ms late";
  }
}

TEST(CwTiming, KeyDownsOfOneRunKeepTheFirstDelaySoThatTheirJitterDoesNotShowUp) {
  const int64_t audio = 100 * kMs;
  const int64_t client = 1000LL * 1000000;
  const int64_t local = 2000LL * 1000000;
  CwTiming t;
  int64_t first = CwEventDueUs(Event('T', client, local + 20 * kMs), &t, audio);
  t.lastRunUs = first;
  struct Case {
    int64_t sentMs;     // after the first key-down, on the client's clock
    int64_t jitterMs;   // network delay beyond the first one's
    int64_t dueAfterMs; // after the first key-down's run
  } cases[] = {
      {96, 25, 96},     // more delay than the first: still on the client's rhythm
      {192, -20, 192},  // less delay
      {288, 0, 288},
      {384, 79, 384},   // arrives 1 ms before it is due
  };
  for (const Case& c : cases) {
    int64_t due = CwEventDueUs(Event('T', client + c.sentMs * kMs, local + (20 + c.sentMs + c.jitterMs) * kMs), &t, audio);
    EXPECT_EQ(due, first + c.dueAfterMs * kMs) << c.sentMs;
    t.lastRunUs = due;
  }
}

TEST(CwTiming, ANewRunTakesItsOwnDelay) {
  const int64_t audio = 100 * kMs;
  const int64_t client = 1000LL * 1000000;
  const int64_t local = 2000LL * 1000000;
  struct Case {
    const char* what;
    int64_t sentMs;
    int64_t arrivalMs;  // after the first key-down's arrival
    int64_t dueMs;      // after the first key-down's arrival
  } cases[] = {
      // After two seconds without events the next key-down anchors again.
      {"after a pause", 3000, 3040, 3140},
      // A key-down that arrives after the time the run's delay gives it (the network slowed
      // down by more than the audio delay) is played one audio delay after its arrival.
      {"too late for the run", 100, 230, 330},
      // A client clock that jumped ahead by an hour: the key-down still runs at once.
      {"a client clock jump", 3600000, 100, 200},
  };
  for (const Case& c : cases) {
    CwTiming t;
    int64_t first = CwEventDueUs(Event('T', client, local), &t, audio);
    t.lastRunUs = first;
    int64_t due = CwEventDueUs(Event('T', client + c.sentMs * kMs, local + c.arrivalMs * kMs), &t, audio);
    EXPECT_EQ(due, local + c.dueMs * kMs) << c.what;
  }
  // A key-up whose client stamp lies far ahead never holds the key down longer than the late
  // limit beyond its arrival.
  CwTiming t;
  CwEventDueUs(Event('T', client, local), &t, audio);
  int64_t up = CwEventDueUs(Event('R', client + 600000 * kMs, local + 50 * kMs), &t, audio);
  EXPECT_EQ(up, local + 50 * kMs + audio + kCwLateLimitUs);
}

// The CW thread on the simulated transceiver's CAT port.
class CwThread : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(root.Real("/dev").c_str(), 0755);
    SetModemLineListener(SimModemLines);  // the simulated board's, as vexmor-sim installs it
    ASSERT_TRUE(port.Start());
    ASSERT_TRUE(port.LinkInto(root.Real("/dev/ttyUSB0")));
    w->running = 1;
    w->bufferChunks = 2;
    w->capChunk = 240;  // 10 ms of audio delay
  }
  void TearDown() override {
    w->running = 0;
    if (thread.joinable()) thread.join();
    int fd = w->catFD.exchange(0);
    if (fd > 0) close(fd);
    SetModemLineListener(nullptr);
  }
  void Start() {
    thread = std::thread([this] { CW(w.get()); });
  }
  // Stores one event as the server does: the slot, then the write index past it.
  void Push(char kind, int64_t clientUs) {
    int in = w->cwQueueIn.load();
    w->cwQueue[in] = Event(kind, clientUs, CwClockUs());
    w->cwQueueIn = (in + 1) % kCwQueueSize;
  }
  TempBoardRoot root;
  TestWorks w;
  NebTransceiverSim radio;
  NebCatPortSim port{&radio};
  std::thread thread;
};

TEST_F(CwThread, EventsAcrossTheWrapOfTheQueueKeyThePortInOrder) {
  int fd = OpenSerialDevice("/dev/ttyUSB0");
  ASSERT_GT(fd, 0);
  w->catFD = fd;
  // Slots 0 .. 7996 hold events of long ago (a run of the thread before): they key nothing.
  for (int i = 0; i < kCwQueueSize - 3; ++i) w->cwQueue[i] = Event(i % 2 == 0 ? 'T' : '+', 1000, 1000);
  w->cwQueueIn = kCwQueueSize - 3;  // the next events take the last three slots, then 0, 1, 2
  Start();
  ASSERT_TRUE(WaitUntil([&] { return w->cwQueueOut.load() == kCwQueueSize - 3; }, 5000));
  int64_t client = 1000LL * 1000000;
  const char kinds[] = {'T', 'R', '+', '-', 'T', 'R'};
  for (int i = 0; i < 6; ++i) Push(kinds[i], client + i * 60 * kMs);
  EXPECT_EQ(w->cwQueueIn.load(), 3);
  ASSERT_TRUE(WaitUntil([&] { return port.KeyEdges().size() == 6; }, 5000)) << port.KeyEdges().size();
  std::vector<CatKeyEdge> edges = port.KeyEdges();
  const char sources[] = {'C', 'C', 'D', 'D', 'C', 'C'};
  const bool downs[] = {true, false, true, false, true, false};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(edges[i].source, sources[i]) << i;
    EXPECT_EQ(edges[i].down, downs[i]) << i;
  }
  EXPECT_EQ(port.Received(), (std::vector<std::string>{"CI2;", "CI0;", "CI2;", "CI0;"}));
  EXPECT_FALSE(radio.Keyed());
}

TEST_F(CwThread, WithoutACatPortNothingIsWrittenAndTheThreadGoesOn) {
  Start();
  int64_t client = 1000LL * 1000000;
  Push('T', client);
  Push('R', client + 50 * kMs);
  // The port comes later: keying goes on there.
  int fd = OpenSerialDevice("/dev/ttyUSB0");
  ASSERT_GT(fd, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  w->catFD = fd;
  Push('T', client + 3000 * kMs);
  Push('R', client + 3050 * kMs);
  ASSERT_TRUE(WaitUntil([&] { return port.KeyEdges().size() == 2; }, 5000));
  EXPECT_EQ(port.Received(), (std::vector<std::string>{"CI2;", "CI0;"}));
}

// A key-down whose release never comes is released after the longest key-down, and the next
// keying works as before.
TEST_F(CwThread, AKeyLeftDownIsReleasedAfterTheLongestKeyDown) {
  SetBoardClockScale(0.01);
  int fd = OpenSerialDevice("/dev/ttyUSB0");
  ASSERT_GT(fd, 0);
  w->catFD = fd;
  Start();
  int64_t client = 1000LL * 1000000;
  int64_t pushed = BoardNowMs();
  Push('T', client);
  ASSERT_TRUE(WaitUntil([&] { return radio.Keyed(); }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return !radio.Keyed(); }, 5000));
  EXPECT_GE(BoardNowMs() - pushed, kCwMaxKeyDownMs);
  EXPECT_EQ(port.Received(), (std::vector<std::string>{"CI2;", "CI0;"}));
  Push('T', client + 60 * kMs);
  Push('R', client + 120 * kMs);
  ASSERT_TRUE(WaitUntil([&] { return port.Received().size() == 4; }, 5000));
  EXPECT_FALSE(radio.Keyed());
  SetBoardClockScale(1.0);
}

// The end of a session: events still queued never run, and the key is released, by the thread
// when it runs and by the caller when it does not.
TEST_F(CwThread, TheEndOfASessionDropsTheQueueAndReleasesTheKey) {
  int fd = OpenSerialDevice("/dev/ttyUSB0");
  ASSERT_GT(fd, 0);
  w->catFD = fd;
  w->bufferChunks = 100;  // one second of audio delay: the events wait for their time
  w->capChunk = 480;
  Start();
  int64_t client = 1000LL * 1000000;
  Push('T', client);
  Push('R', client + 500 * kMs);
  Push('T', client + 600 * kMs);
  ASSERT_TRUE(WaitUntil([&] { return w->cwQueueOut.load() == 1; }, 5000));
  CwEndSession(w.get(), kCwEndWaitMs);
  EXPECT_EQ(w->cwFlushDone.load(), w->cwFlushAsked.load()) << "the thread answered";
  EXPECT_EQ(w->cwQueueOut.load(), w->cwQueueIn.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(port.Received(), (std::vector<std::string>{"CI0;"}));
  EXPECT_FALSE(radio.Keyed());
  // Without the thread the caller releases the key itself.
  w->running = 0;
  thread.join();
  CwEndSession(w.get(), kCwEndWaitMs);
  EXPECT_TRUE(WaitUntil([&] { return port.Received().size() == 2; }, 5000));
  EXPECT_EQ(port.Received(), (std::vector<std::string>{"CI0;", "CI0;"}));
}

TEST(CwStale, OnlyEventsOlderThanTheAudioDelayAndTheLateLimitAreStale) {
  const int64_t now = 1700000000LL * 1000000;
  struct Case {
    int64_t arrivedMsAgo;
    bool stale;
  } cases[] = {{0, false}, {100, false}, {1100, false}, {1101, true}, {600000, true}};
  for (const Case& c : cases)
    EXPECT_EQ(CwEventStale(Event('T', 5, now - c.arrivedMsAgo * kMs), 100 * kMs, now), c.stale) << c.arrivedMsAgo;
}

TEST_F(CwThread, AFailedWriteEndsTheThread) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);  // takes no write
  ASSERT_GT(fd, 0);
  w->catFD = fd;
  std::atomic<bool> ended{false};
  thread = std::thread([this, &ended] {
    CW(w.get());
    ended = true;
  });
  Push('T', 1000LL * 1000000);
  EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 5000));
  EXPECT_EQ(w->running.load(), 1);
}

}  // namespace
