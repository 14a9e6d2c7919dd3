// The FT-817 serial CAT link: BCD checks and decoding, the refusal of damaged replies, frequencies outside every band taken like any other, and the thread against a radio played by hand on a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "threads/threads.h"
#include "platform/board_clock.h"
#include "sim/ft817_transceiver.h"
#include "test_support.h"
#include "transceiver/cat_serial.h"
#include "tuner/band_plan.h"

namespace {

struct Reply {
  uint8_t b[5];
};

TEST(CatSerialBcd, EachNibbleMustBeADecimalDigit) {
  struct Case {
    uint8_t byte;
    int expected;
  } cases[] = {{0x00, 0}, {0x09, 0}, {0x90, 0}, {0x99, 0}, {0x0A, 1}, {0xA0, 1}, {0x4A, 1}, {0x9F, 1}, {0xFF, 1}};
  for (const Case& c : cases) EXPECT_EQ(VerifyByteFreq(c.byte), c.expected) << std::hex << int(c.byte);
}

TEST(CatSerialBcd, FourBytesAreEightDigitsOfTenHertz) {
  struct Case {
    Reply reply;
    uint32_t hz;
  } cases[] = {
      {{{0x01, 0x42, 0x34, 0x56, 0x01}}, 14234560u},
      {{{0x43, 0x97, 0x00, 0x00, 0x08}}, 439700000u},
      {{{0x00, 0x00, 0x00, 0x00, 0x00}}, 0u},
      {{{0x00, 0x70, 0x74, 0x00, 0x01}}, 7074000u},
      {{{0x99, 0x99, 0x99, 0x99, 0x01}}, 999999990u},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBcdFrequency(c.reply.b), c.hz);
}

// The simulated radio's reply layout is the one the link decodes.
TEST(CatSerialBcd, TheSimulatedRadiosReplyDecodesToItsFrequency) {
  for (long long hz : {7074000LL, 14074000LL, 28123450LL, 439700000LL}) {
    std::string reply = Ft817FrequencyReply(hz, kFt817Usb);
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(DecodeBcdFrequency(reinterpret_cast<const uint8_t*>(reply.data())), static_cast<uint32_t>(hz));
    EXPECT_EQ(reply[4], kFt817Usb);
  }
}

class CatSerialDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultBandPlan(w.get());
    w->catSerFreq = 7074000;
  }
  // One reply to the frequency request, as the thread hands it over.
  void Feed(const Reply& r) {
    x.lastCommandSent = kFt817ReadFreqMode;
    DecodeCatSerialCmd(w.get(), &x, r.b, 5);
    EXPECT_EQ(x.lastCommandSent, 0);
  }
  TestWorks w;
  CatSerialExchange x;
};

TEST_F(CatSerialDecode, ANewFrequencyIsTakenWhenTheNextReplyConfirmsIt) {
  Reply r{{0x01, 0x42, 0x34, 0x56, 0x01}};
  Feed(r);
  EXPECT_EQ(w->catSerFreq.load(), 7074000u) << "one reply alone may be a damaged one";
  Feed(r);
  EXPECT_EQ(w->catSerFreq.load(), 14234560u);
}

TEST_F(CatSerialDecode, DamagedAndEmptyRepliesKeepTheFrequency) {
  // Each row comes twice in a row, so that a refusal is not just the wait for a confirmation.
  const Reply rows[] = {
      {{0x01, 0x4A, 0x00, 0x00, 0x01}},  // a nibble above 9 in the second byte
      {{0x01, 0x40, 0xB0, 0x00, 0x01}},  // in the third
      {{0x01, 0x40, 0x00, 0x0F, 0x01}},  // in the fourth
      {{0xF1, 0x40, 0x00, 0x00, 0x01}},  // in the first
      {{0x00, 0x00, 0x00, 0x00, 0x00}},  // 0 Hz: no frequency at all
  };
  for (const Reply& r : rows) {
    Feed(r);
    Feed(r);
    EXPECT_EQ(w->catSerFreq.load(), 7074000u) << std::hex << int(r.b[0]) << " " << int(r.b[1]) << " "
                                               << int(r.b[2]) << " " << int(r.b[3]);
  }
}

TEST_F(CatSerialDecode, AStrayByteInsideTheReplyIsNeverFollowed) {
  // 14.074 MHz with a stray 0x05 before its third byte reads 14.00574 MHz: inside the 20 m band,
  // but no second reply says so.
  Feed({{0x01, 0x40, 0x74, 0x00, 0x01}});
  Feed({{0x01, 0x40, 0x74, 0x00, 0x01}});
  ASSERT_EQ(w->catSerFreq.load(), 14074000u);
  Feed({{0x01, 0x40, 0x05, 0x74, 0x00}});
  EXPECT_EQ(w->catSerFreq.load(), 14074000u);
  Feed({{0x01, 0x40, 0x74, 0x00, 0x01}});
  EXPECT_EQ(w->catSerFreq.load(), 14074000u);
  EXPECT_EQ(x.pendingFreq, 0u);
}

// Where the frequency lies is for the frequency-change handling to judge: outside every band,
// inside a filter or not, the transceiver's frequency is taken like any other once a second
// reply says the same, and one reply alone is not.
TEST_F(CatSerialDecode, AFrequencyOutsideEveryBandIsTakenOnceConfirmed) {
  w->FilterTable[0].Fstart = 10100000;
  w->FilterTable[0].Fstop = 14350000;
  w->FilterTable[0].enabled = 1;
  struct Case {
    const char* where;
    Reply reply;
    uint32_t hz;
  } cases[] = {
      {"inside a filter, in no band", {{0x01, 0x20, 0x00, 0x00, 0x01}}, 12000000u},
      {"in no filter and no band", {{0x01, 0x60, 0x00, 0x00, 0x01}}, 16000000u},
      {"far above the amplifier's range", {{0x43, 0x97, 0x00, 0x00, 0x08}}, 439700000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    w->catSerFreq = 7074000;
    x = CatSerialExchange{};
    Feed(c.reply);
    EXPECT_EQ(w->catSerFreq.load(), 7074000u) << "one reply alone may be a damaged one";
    Feed(c.reply);
    EXPECT_EQ(w->catSerFreq.load(), c.hz);
  }
}

TEST_F(CatSerialDecode, AReplyToNoFrequencyRequestIsNotDecoded) {
  Reply r{{0x01, 0x42, 0x34, 0x56, 0x01}};
  for (int i = 0; i < 2; ++i) {
    x.lastCommandSent = 0;
    DecodeCatSerialCmd(w.get(), &x, r.b, 5);
  }
  EXPECT_EQ(w->catSerFreq.load(), 7074000u);
}

// The radio played by hand on the far end of a pseudo-terminal linked at CatSerialPort.
class HandRadio {
 public:
  explicit HandRadio(const TempBoardRoot& root) {
    mkdir(root.Real("/dev").c_str(), 0755);
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) ADD_FAILURE() << "no pseudo-terminal";
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    unlink(root.Real("/dev/ZUNA817").c_str());
    if (symlink(name, root.Real("/dev/ZUNA817").c_str()) != 0) ADD_FAILURE() << "no link";
  }
  ~HandRadio() {
    close(master_);
    close(slave_);
  }
  // The next 5-byte command, or "" when none comes within timeoutMs of board time.
  std::string ReadCommand(int timeoutMs) {
    std::string got;
    int64_t end = BoardNowMs() + timeoutMs;
    while (got.size() < 5 && BoardNowMs() < end) {
      if (BoardPollFd(master_, POLLIN, end - BoardNowMs()) <= 0) continue;
      char c;
      if (read(master_, &c, 1) == 1) got += c;
    }
    return got.size() == 5 ? got : "";
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

 private:
  int master_ = -1;
  int slave_ = -1;
};

const std::string kRequest("\x00\x00\x00\x00\x03", 5);

class CatSerialThread : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultBandPlan(w.get());
    w->running = 1;
    w->setup->CatSerialEnable = '1';
    snprintf(w->setup->CatSerialPort, sizeof w->setup->CatSerialPort, "/dev/ZUNA817");
  }
  void TearDown() override {
    w->setup->CatSerialEnable = '0';
    if (thread.joinable()) thread.join();
  }
  void Start() {
    thread = std::thread([this] { CatSerial(w.get()); });
  }
  TempBoardRoot root;
  TestWorks w;
  std::thread thread;
};

TEST_F(CatSerialThread, AMissingDeviceIsALinkFaultAndNoPolling) {
  Start();
  thread.join();
  EXPECT_EQ(w->LinkFault.load(), 2);
  EXPECT_STREQ(w->LinkFaultText, "CAT: Unable to open device /dev/ZUNA817");
}

TEST_F(CatSerialThread, ThreeBytesThenSilenceAreDroppedAndTheRequestComesAgainAfterThePause) {
  HandRadio radio(root);
  w->catSerFreq = 7074000;
  Start();
  ASSERT_EQ(radio.ReadCommand(3000), kRequest);
  int64_t firstMs = BoardNowMs();  // a little after the request went out
  radio.Send(std::string("\x01\x40\x74", 3));
  // The time-out after 1500 ms and its one-second pause: nothing is asked meanwhile (a request
  // right after the time-out would come a second earlier).
  ASSERT_EQ(radio.ReadCommand(5000), kRequest);
  EXPECT_GT(BoardNowMs() - firstMs, kCatSerialTimeoutMs + kCatSerialTimeoutPauseMs / 2);
  // The next reply is decoded from its own first byte: 21.074 MHz, confirmed by the one after.
  for (int i = 0; i < 2; ++i) {
    radio.Send(std::string("\x02\x10\x74\x00\x01", 5));
    ASSERT_EQ(radio.ReadCommand(3000), kRequest);
  }
  EXPECT_TRUE(WaitUntil([&] { return w->catSerFreq.load() == 21074000u; }, 3000)) << w->catSerFreq.load();
}

TEST_F(CatSerialThread, WhatWaitsBeforeARequestIsDiscarded) {
  HandRadio radio(root);
  Start();
  ASSERT_EQ(radio.ReadCommand(3000), kRequest);
  // A reply with one stray byte in front, then the stray's victim (the reply's last byte) still
  // waiting on the line when the next request goes out.
  radio.Send(std::string("\x05\x01\x40\x74\x00\x01", 6));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(radio.ReadCommand(3000), kRequest);
    radio.Send(std::string("\x01\x40\x74\x00\x01", 5));
  }
  ASSERT_EQ(radio.ReadCommand(3000), kRequest);
  EXPECT_EQ(w->catSerFreq.load(), 14074000u);
}

TEST_F(CatSerialThread, SwitchingTheInterfaceOffEndsTheThreadAndKeepsTheFrequency) {
  HandRadio radio(root);
  Start();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(radio.ReadCommand(3000), kRequest);
    radio.Send(std::string("\x01\x40\x74\x00\x01", 5));
  }
  ASSERT_TRUE(WaitUntil([&] { return w->catSerFreq.load() == 14074000u; }, 3000));
  EXPECT_GT(w->catSerFD.load(), 0);
  w->setup->CatSerialEnable = '0';
  thread.join();
  EXPECT_EQ(w->catSerFD.load(), -1);
  EXPECT_EQ(w->catSerFreq.load(), 14074000u);
}

}  // namespace

namespace {

// The link against the simulated FT-817 and its faults, on a board clock twenty times faster.
class CatSerialAgainstTheSimulatedRadio : public CatSerialThread {
 protected:
  void SetUp() override {
    CatSerialThread::SetUp();
    SetBoardClockScale(0.05);
    mkdir(root.Real("/dev").c_str(), 0755);
    ASSERT_TRUE(radio.Start());
    ASSERT_TRUE(radio.LinkInto(root.Real("/dev/ZUNA817")));
  }
  void TearDown() override {
    CatSerialThread::TearDown();
    radio.Stop();
    SetBoardClockScale(1.0);
  }
  // Waits until the radio has answered n more requests.
  bool Polls(size_t n) {
    size_t from = radio.FrequencyRequests();
    return WaitUntil([&] { return radio.FrequencyRequests() >= from + n; }, 20000);
  }
  Ft817Sim radio;
};

TEST_F(CatSerialAgainstTheSimulatedRadio, SilenceGarbageAndSlowAnswersNeverChangeTheFrequency) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return w->catSerFreq.load() == 7074000u; }, 20000));
  struct Step {
    const char* fault;
    const char* clear;  // ends the fault
  } steps[] = {
      {"ft817 silent on", "ft817 silent off"},
      {"ft817 garbage 100000", "ft817 garbage 0"},
      {"ft817 slow 400", "ft817 slow 0"},  // a reply takes 2 s: every one runs into the time-out
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.fault);
    ASSERT_EQ(radio.Command(s.fault), "");
    ASSERT_TRUE(Polls(3));
    // The operator turns the dial meanwhile: the damaged replies say nothing about it.
    ASSERT_EQ(radio.Command("ft817 freq 14074000"), "");
    ASSERT_TRUE(Polls(2));
    EXPECT_EQ(w->catSerFreq.load(), 7074000u);
    ASSERT_EQ(radio.Command(s.clear), "");
    ASSERT_TRUE(Polls(4));
    // Once the radio answers whole again, its frequency is followed from the reply's own first byte.
    EXPECT_TRUE(WaitUntil([&] { return w->catSerFreq.load() == 14074000u; }, 20000)) << w->catSerFreq.load();
    ASSERT_EQ(radio.Command("ft817 freq 7074000"), "");
    ASSERT_TRUE(WaitUntil([&] { return w->catSerFreq.load() == 7074000u; }, 20000));
  }
}

}  // namespace
