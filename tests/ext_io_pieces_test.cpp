// The EXT IO link's pieces on a pipe: the header read and its clamp, the stoppable payload read, the block and trace under serMut, and the requests in their order.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "amplifier/error_list.h"
#include "platform/log.h"
#include "test_support.h"
#include "transceiver/ext_io.h"
#include "transceiver/ext_io_frames.h"
#include "record/transceiver_params.h"

namespace {

// A works record with its parameter block and serMut, and a pipe standing in for the port:
// the test writes into `in` what the link reads, and reads from `out` what the link wrote.
class ExtIoPieces : public ::testing::Test {
 protected:
  // The record borrows the fixture's own block and mutex, so a test can look into the block
  // directly and can hold serMut itself to make the link wait. serFD is left to each test, which
  // picks a direction with one of the two helpers below.
  void SetUp() override {
    w->rxParams = &block;
    w->serMutPtr = &serMut;
    w->setup->ExtIoEnable = '1';
    w->ModeWorkIdx = 1;
    w->errorFlags = 0;
    InitErrorTable(w.get());
    ASSERT_EQ(pipe(toLink), 0);
    ASSERT_EQ(pipe(fromLink), 0);
    // Non-blocking, so that Written() stops with a read error once the pipe is drained; with a
    // blocking read it would hang, since the write end stays open in this process.
    fcntl(fromLink[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    for (int fd : {toLink[0], toLink[1], fromLink[0], fromLink[1]}) close(fd);
  }
  void LinkReadsFromPipe() { w->serFD = toLink[0]; }
  void LinkWritesToPipe() { w->serFD = fromLink[1]; }
  // The pipe buffers the bytes, so a test can feed a short message and read it back on the same
  // thread. A failed ASSERT here leaves Feed but not the test that called it.
  void Feed(const std::string& bytes) { ASSERT_EQ(write(toLink[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Drains the pipe: each call returns what the link wrote since the call before, which keeps the
  // cases of a table apart.
  std::string Written() {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fromLink[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

  TestWorks w;
  TransceiverParams block{};
  pthread_mutex_t serMut = PTHREAD_MUTEX_INITIALIZER;
  int toLink[2] = {-1, -1};
  int fromLink[2] = {-1, -1};
};

// Builds the 31-byte payload with the frequency as eight hex digits, highest first, each digit
// added to 0x30. 7074000 is 0x006BF0D0, so bytes 1 to 8 become "006;?0=0", with ';' for 11, '?'
// for 15 and '=' for 13.
std::string ValidPayload(uint32_t hz) {
  std::string p(31, '0');
  p[0] = 0x40;
  for (int i = 0; i < 8; ++i) p[static_cast<size_t>(1 + i)] = static_cast<char>(0x30 + ((hz >> (4 * (7 - i))) & 0xF));
  p[9] = static_cast<char>(0x80);
  p[10] = 0x41;
  p[11] = 0x40;
  p[12] = static_cast<char>(0x80);
  p[13] = 0x40;
  p[16] = p[17] = p[19] = 0x60;
  p[20] = 0x40;
  p[21] = static_cast<char>(211);
  // The low bits carry the volume: the first-frame test reads this 20 back from the stored block.
  p[22] = static_cast<char>(0x80 | 20);
  return p;
}

}  // namespace

TEST_F(ExtIoPieces, HeaderLengthOfTwoThousandOrMoreIsClampedAndLogged) {
  LinkReadsFromPipe();
  struct Case {
    const char* header;  // type character and four length characters
    int len;
    bool logged;
  };
  // The four length characters are hex digits above '0', lowest digit first. "?<70" is 15, 12, 7,
  // 0, which makes 0x07CF = 1999 and passes unchanged; "0=70" makes 0x07D0 = 2000 and is clamped
  // to 1999. '/' lies one below '0', so "/000" gives -1, which passes without clamp or log line:
  // callers must expect a negative length.
  for (const Case& c : {Case{"101:0", 1999, true}, Case{"1?>=<", 1999, true}, Case{"0?<70", 1999, false},
                        Case{"00=70", 1999, true}, Case{"0000?", 1999, true}, Case{"10?30", 1008, false}, Case{"1?100", 31, false},
                        Case{"0/000", -1, false}}) {
    Feed(c.header);
    testing::internal::CaptureStderr();
    uint8_t data[5];
    char type = 0;
    int len = 0;
    ASSERT_TRUE(decodeCmdParameters(w.get(), data, &type, &len)) << c.header;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(type, c.header[0]);
    EXPECT_EQ(len, c.len) << c.header;
    EXPECT_EQ(log.find("----------> 3SERIAL : ERROR dataLength ") != std::string::npos, c.logged) << c.header << log;
  }
  // "0>70" makes 0x07E0 = 2016. The log line carries this length from before the clamp, together
  // with the length characters but without the type character.
  Feed("10>70");
  uint8_t data[5];
  char type;
  int len;
  testing::internal::CaptureStderr();
  decodeCmdParameters(w.get(), data, &type, &len);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "----------> 3SERIAL : ERROR dataLength 2016   0>70!!!!!!\n");
}

TEST_F(ExtIoPieces, PayloadReadGathersBytesAsTheyComeAndStopsWithTheSwitch) {
  LinkReadsFromPipe();
  uint8_t buf[64];
  // The ten bytes come in pieces of 3, 5 and 2 with pauses between them, so a single read of the
  // port cannot deliver them all and readSerialPort has to gather them.
  std::thread feeder([&] {
    for (const char* part : {"abc", "defgh", "ij"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Feed(part);
    }
  });
  EXPECT_EQ(readSerialPort(w.get(), buf, 10), 10);
  // Joined before the next Feed, so the feeder has finished with the pipe and with the locals it
  // refers to.
  feeder.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "abcdefghij");

  // A payload that never completes: the read ends once the link switch turns '0'.
  Feed("xyz");
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w->setup->ExtIoEnable = '0';
  });
  auto start = std::chrono::steady_clock::now();
  // The partial count comes back: 3 bytes of the 31 asked for. A caller has to compare the result
  // with the length it wanted before using the buffer.
  EXPECT_EQ(readSerialPort(w.get(), buf, 31), 3);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  char type;
  int len;
  // The switch is still '0' and the pipe is empty, so the header read must give up as well instead
  // of waiting for five characters.
  EXPECT_FALSE(decodeCmdParameters(w.get(), buf, &type, &len));
}

TEST_F(ExtIoPieces, FirstFrameZeroesTheBlockButKeepsTheCwPitch) {
  block.cwPitch = 2500;
  block.squelch = 9;   // left over from nothing: must not count as a previous level
  block.byte16 = 77;
  std::string p = ValidPayload(7074000);
  ASSERT_TRUE(storeParameters(w.get(), 31, reinterpret_cast<const uint8_t*>(p.data())));
  EXPECT_EQ(block.cwPitch, 2500);
  // The low bits of byte 11 are zero here. With no earlier level this is stored as -1; had the
  // leftover 9 survived the zeroing, it would count as the level before.
  EXPECT_EQ(block.squelch, -1);
  EXPECT_EQ(block.byte16, 1);
  EXPECT_EQ(block.freq, 7074000);
  EXPECT_EQ(block.volume, 20);
  EXPECT_EQ(w->serParFrames, 1u);

  // Later frames build on what is stored.
  p[11] = 0x40 | 6;
  // Level 6 first, then zero: the second frame stores the remembered level negated, so squelch
  // ends as -6 and not as the -1 of a first frame.
  storeParameters(w.get(), 31, reinterpret_cast<const uint8_t*>(p.data()));
  p[11] = 0x40;
  storeParameters(w.get(), 31, reinterpret_cast<const uint8_t*>(p.data()));
  EXPECT_EQ(block.squelch, -6);
  TransceiverParams copy{};
  ASSERT_TRUE(getParameters(&copy, w.get()));
  EXPECT_EQ(copy.squelch, -6);
  EXPECT_EQ(copy.cwPitch, 2500);
}

TEST_F(ExtIoPieces, BusySerMutDropsTheFrameWithALogLine) {
  std::string p = ValidPayload(3573000);
  // A first frame goes in while the mutex is free, so the checks below have a known frequency and
  // a frame count of 1 that the refused frame must leave alone.
  ASSERT_TRUE(storeParameters(w.get(), 31, reinterpret_cast<const uint8_t*>(p.data())));
  std::string other = ValidPayload(14074000);
  std::string spectrum(1024, static_cast<char>(0x50));
  LogOpen(true);
  // Held by the very thread that makes the calls below. They can return because they try the lock
  // a limited number of times; a plain lock would wait here for ever.
  pthread_mutex_lock(&serMut);
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  bool stored = storeParameters(w.get(), 31, reinterpret_cast<const uint8_t*>(other.data()));
  bool storedFft = storeFFT(w.get(), 1024, reinterpret_cast<const uint8_t*>(spectrum.data()));
  TransceiverParams copy{};
  // A marker value: a refused getParameters must leave the caller's copy as it was.
  copy.freq = -5;
  bool got = getParameters(&copy, w.get());
  auto waited = std::chrono::steady_clock::now() - start;
  std::string log = testing::internal::GetCapturedStderr();
  // Released before the first check, so the storeFFT further down can get the lock.
  pthread_mutex_unlock(&serMut);
  LogOpen(false);
  EXPECT_FALSE(stored);
  EXPECT_FALSE(storedFft);
  EXPECT_FALSE(got);
  EXPECT_EQ(copy.freq, -5);
  EXPECT_EQ(block.freq, 3573000);
  EXPECT_FLOAT_EQ(w->spectrumTrace[0], 0.0f);
  EXPECT_GE(waited, std::chrono::milliseconds(3 * 9));  // nine pauses of 1 ms per attempt set
  EXPECT_NE(log.find("serMut mutex cannot be locked"), std::string::npos);
  EXPECT_EQ(w->serParFrames, 1u);

  ASSERT_TRUE(storeFFT(w.get(), 1024, reinterpret_cast<const uint8_t*>(spectrum.data())));
  float trace[kSpectrumTracePoints];
  ASSERT_TRUE(getSpectrumTrace(trace, w.get()));
  // All 1024 samples are 0x50 = 80, so a point of the trace is 80 - 192 = -112 wherever it is
  // taken.
  EXPECT_FLOAT_EQ(trace[0], 0x50 - 192.0f);
  EXPECT_FLOAT_EQ(trace[853], 0x50 - 192.0f);
}

TEST_F(ExtIoPieces, RequestsGoOutInTheirOrderAndLeaveTheirFollowUpBits) {
  struct Case {
    const char* what;
    uint8_t tune, pttout, carrier, power;
    int powerValue;
    const char* sent;
    uint8_t tuneAfter, pttoutAfter, carrierAfter, powerAfter;
    int carrierHold;
  };
  // A request bit is cleared once its text is sent, and some leave a follow-up bit: tune 0x04
  // becomes 0x08, 0x20 becomes 0x40, and power 0x01 becomes 0x02. In CarrierRequest 0x01 marks a
  // pending change and 0x02 its direction; 0x10 holds it back until 0x20 is set too. The power
  // field has four digits, so 700 is padded to 0700 and 123456 is limited to 9999.
  const Case cases[] = {
      {"tuning ended", 0x04, 1, 0, 0, 0, "RX;", 0x08, 1, 0, 0, 0},
      {"PTT-out off", 0, 3, 0, 0, 0, "PT00;", 0, 1, 0, 0, 0},
      {"PTT-out pending but not enabled", 0, 2, 0, 0, 0, "PT00;", 0, 0, 0, 0, 0},
      {"tune carrier", 0x10 | 0x20, 1, 0, 0, 0, "TU120;TX2;", 0x10 | 0x40, 1, 0, 0, 0},
      {"manual carrier off", 0, 1, 0x01, 0, 0, "RX;", 0, 1, 0x00, 0, 30},
      {"manual carrier on", 0, 1, 0x03, 0, 0, "TU120;TX2;", 0, 1, 0x02, 0, 0},
      {"manual carrier waits for the antenna input", 0, 1, 0x13, 0, 0, "", 0, 1, 0x13, 0, 0},
      {"manual carrier after the confirmation", 0, 1, 0x33, 0, 0, "TU120;TX2;", 0, 1, 0x32, 0, 0},
      {"drive power", 0, 1, 0, 0x01, 2000, "TQ2000;", 0, 1, 0, 0x02, 0},
      {"small drive power", 0, 1, 0, 0x01, 700, "TQ0700;", 0, 1, 0, 0x02, 0},
      {"drive power out of its field", 0, 1, 0, 0x01, 123456, "TQ9999;", 0, 1, 0, 0x02, 0},
      {"power already sent", 0, 1, 0, 0x02, 2000, "", 0, 1, 0, 0x02, 0},
      {"all at once", 0x24, 3, 0x01, 0x01, 1500, "RX;PT00;TU120;TX2;RX;TQ1500;", 0x48, 1, 0, 0x02, 30},
  };
  LinkWritesToPipe();
  for (const Case& c : cases) {
    // The call changes these fields, so each case sets them all afresh; a CarrierHold of 30 left
    // by one case would otherwise show up in the next.
    w->tuneRequest = c.tune;
    w->TUNEpttout = c.pttout;
    w->CarrierRequest = c.carrier;
    w->PowerRequest = c.power;
    w->PowerRequestValue = c.powerValue;
    w->CarrierHold = 0;
    testing::internal::CaptureStderr();
    SendExtIoRequests(w.get());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Written(), c.sent) << c.what;
    EXPECT_EQ(w->tuneRequest, c.tuneAfter) << c.what;
    EXPECT_EQ(w->TUNEpttout, c.pttoutAfter) << c.what;
    EXPECT_EQ(w->CarrierRequest, c.carrierAfter) << c.what;
    EXPECT_EQ(w->PowerRequest, c.powerAfter) << c.what;
    EXPECT_EQ(w->CarrierHold, c.carrierHold) << c.what;
  }
}

TEST_F(ExtIoPieces, RequestLogLinesCarryTheFlagsAsTheyWere) {
  LinkWritesToPipe();
  w->tuneRequest = 0x24;
  w->TUNEpttout = 3;
  w->CarrierRequest = 0x03;
  w->PowerRequest = 1;
  w->PowerRequestValue = 2500;
  testing::internal::CaptureStderr();
  SendExtIoRequests(w.get());
  // The flags are printed as they stand when each line is sent. The RX line shows 0x24; sending it
  // turns 0x04 into 0x08, so the TX2 line shows 0x28 with 0x20 still pending.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SENT NEB RX;! (0x24)\n"
            "--------------- SENT POWER PT00;!\n"
            "SENT NEB TX2;! (0x28)\n"
            "SENT NEB TX2...\n"
            "--------------- SENT POWER TQ;! (TQ2500;)\n");
}

TEST_F(ExtIoPieces, RequestThatCannotBeWrittenStaysPending) {
  // No write can succeed on descriptor -1. The request bits must survive, as they are the record
  // of what is still to be sent.
  w->serFD = -1;
  w->tuneRequest = 0x04;
  w->CarrierRequest = 0x01;
  w->PowerRequest = 1;
  w->PowerRequestValue = 1000;
  SendExtIoRequests(w.get());
  EXPECT_EQ(w->tuneRequest, 0x04);
  EXPECT_EQ(w->CarrierRequest, 0x01);
  EXPECT_EQ(w->PowerRequest, 1);
  LinkWritesToPipe();
  testing::internal::CaptureStderr();
  SendExtIoRequests(w.get());
  testing::internal::GetCapturedStderr();
  // The second call sends what the first could not, in the usual order: tuning ended, carrier off,
  // drive power.
  EXPECT_EQ(Written(), "RX;RX;TQ1000;");
}
