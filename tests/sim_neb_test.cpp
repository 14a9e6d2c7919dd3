// The simulated NEB transceiver seen from the controller's end of its pseudo-terminal: frame stream, commands, transmit state, damage and the command interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/neb_transceiver.h"

namespace {

// One frame off the line: a kind byte, a type character, four length digits and then the payload,
// so a 31-byte payload travels as 37 bytes.
struct Frame {
  int kind;
  char type;
  std::string payload;
};

// Each test gets its own started transceiver and an open descriptor on its device. Send writes
// commands there, ReadFor collects raw bytes and Parse cuts them into frames; calls on neb itself
// act from the radio's side.
class NebSimLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(neb.Start());
    fd = open(neb.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    neb.Stop();
  }
  // Everything that arrives within ms.
  std::string ReadFor(int ms) {
    std::string bytes;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd pfd{fd, POLLIN, 0};
      // The short poll timeout lets the loop look at the deadline again on a quiet line, so a
      // reading ends at most a few milliseconds late.
      if (poll(&pfd, 1, 5) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
  }
  void Send(const std::string& text) { ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size())); }
  // Splits a byte stream into frames; bytes that start no frame are counted in *stray.
  static std::vector<Frame> Parse(const std::string& bytes, size_t* stray) {
    std::vector<Frame> frames;
    *stray = 0;
    size_t i = 0;
    while (i < bytes.size()) {
      auto kind = static_cast<uint8_t>(bytes[i]);
      // A frame can start only at a byte below 0x0F with a whole six-byte header behind it.
      // Otherwise the scan moves on one byte, which is how it finds its place again after starting
      // inside a frame.
      if (kind >= 0x0F || i + 6 > bytes.size()) {
        ++*stray;
        ++i;
        continue;
      }
      size_t len = 0;
      // The length has four base-16 digits, lowest first, each stored as '0' plus its value, so 10
      // to 15 are the characters ':' to '?'. For "?100" the loop runs from the last digit back: 0,
      // 0, 1, then 1 * 16 + 15 = 31.
      for (int k = 3; k >= 0; --k) len = len * 16 + static_cast<size_t>(bytes[i + 2 + static_cast<size_t>(k)] - '0');
      if (i + 6 + len > bytes.size()) break;  // cut off at the end of the reading
      frames.push_back(Frame{kind, bytes[i + 1], bytes.substr(i + 6, len)});
      i += 6 + len;
    }
    return frames;
  }
  // The transmit flag is bit 6 of payload byte 9; a payload too short to hold that byte counts as
  // not transmitting.
  static bool TxBit(const Frame& f) { return f.payload.size() > 9 && (static_cast<uint8_t>(f.payload[9]) & 0x40) != 0; }

  NebTransceiverSim neb;
  // Stays -1 until the device is open, so TearDown, which also runs after a failed SetUp, closes
  // nothing by mistake.
  int fd = -1;
};

}  // namespace

TEST_F(NebSimLine, StreamsParameterAndSpectrumFramesAtTheirRates) {
  ReadFor(100);  // whatever was queued before the line was opened
  size_t stray = 0;
  std::vector<Frame> frames = Parse(ReadFor(1000), &stray);
  size_t parameters = 0, spectra = 0;
  for (const Frame& f : frames) {
    if (f.kind == 1) {
      EXPECT_EQ(f.type, '1');
      EXPECT_EQ(f.payload.size(), 31u);
      ++parameters;
    } else {
      EXPECT_EQ(f.kind, 0);
      EXPECT_EQ(f.type, '0');
      EXPECT_EQ(f.payload.size(), 1024u);
      ++spectra;
    }
  }
  // A spectrum frame is 6 + 1024 = 1030 bytes, so the limit covers one cut-off frame and a few
  // header bytes left at the end.
  EXPECT_LE(stray, 1100u) << "only the tail of a frame cut off at the start may be stray";
  EXPECT_NEAR(static_cast<double>(parameters), 20.0, 5.0);
  EXPECT_NEAR(static_cast<double>(spectra), 5.0, 2.0);
  // Frames alternate between the two VFOs.
  std::vector<int> vfo;
  // Bit 4 of the first payload byte tells the VFO. Spectrum frames are skipped, so the strict
  // alternation is between neighbouring parameter frames.
  for (const Frame& f : frames)
    if (f.kind == 1) vfo.push_back((static_cast<uint8_t>(f.payload[0]) >> 4) & 1);
  ASSERT_GE(vfo.size(), 4u);
  for (size_t i = 1; i < vfo.size(); ++i) EXPECT_NE(vfo[i], vfo[i - 1]);
}

TEST_F(NebSimLine, ControllerCommandsKeyTheCarrierAndSetTheDrive) {
  std::mutex m;
  std::vector<std::pair<bool, double>> events;
  // The listener goes before the events it writes to, however the test ends.
  struct ListenerOff {
    NebTransceiverSim& sim;
    // Locals are destroyed in reverse order, so this runs while m and events still exist, also
    // when an ASSERT leaves the test early.
    ~ListenerOff() { sim.SetTransmitListener(nullptr); }
  } listenerOff{neb};
  neb.SetTransmitListener([&](bool keyed, double watts) {
    std::lock_guard<std::mutex> lock(m);
    events.emplace_back(keyed, watts);
  });
  neb.SetPttOut(true);
  Send("TU120;TX2;");
  ASSERT_TRUE(neb.WaitReceived(2, 2000));
  EXPECT_TRUE(neb.Keyed());
  EXPECT_DOUBLE_EQ(neb.DriveWatts(), 5.0);
  EXPECT_TRUE(neb.Snapshot().tuneCarrier);
  EXPECT_EQ(neb.Snapshot().tuneLevel, 20);
  // Drops frames queued before the keying, which would still show the transmit bit clear.
  ReadFor(100);
  size_t stray;
  std::vector<Frame> frames = Parse(ReadFor(200), &stray);
  ASSERT_FALSE(frames.empty());
  for (const Frame& f : frames)
    if (f.kind == 1) {
      EXPECT_TRUE(TxBit(f)) << "the frames report the transmission";
    }

  Send("TQ2000;");
  Send("TQ9000;");  // beyond what the transceiver gives: its maximum
  Send("RX;");
  Send("PT00;");
  Send("XX12;");
  // The count is of all commands since the start: the two above and these five.
  ASSERT_TRUE(neb.WaitReceived(7, 2000));
  EXPECT_FALSE(neb.Keyed());
  // Unkeyed, the drive in watts reads zero, while driveMw below keeps the last setting.
  EXPECT_DOUBLE_EQ(neb.DriveWatts(), 0.0);
  EXPECT_EQ(neb.Snapshot().driveMw, NebTransceiverSim::kMaxDriveMw);
  EXPECT_FALSE(neb.Snapshot().pttOut);
  EXPECT_FALSE(neb.Snapshot().tuneCarrier);
  EXPECT_EQ(neb.Received(), (std::vector<std::string>{"TU120;", "TX2;", "TQ2000;", "TQ9000;", "RX;", "PT00;", "XX12;"}));
  // The listener hears of a command just after it was recorded.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (events.size() >= 4 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Declared after listenerOff, so the mutex is free again before the listener is removed.
  std::lock_guard<std::mutex> lock(m);
  // TU120 alone raises no event. TX2 keys at 5 W, TQ2000 gives 2 W, TQ9000 is held to 5 W and RX
  // unkeys; PT00 and the unknown XX12 are recorded as received but add nothing here.
  EXPECT_EQ(events, (std::vector<std::pair<bool, double>>{{true, 5.0}, {true, 2.0}, {true, 5.0}, {false, 0.0}}));
}

TEST_F(NebSimLine, DamagedFramesAreFollowedByIntactOnes) {
  // With the stream off, only the frames a test asks for arrive, so byte counts can be exact.
  neb.SetStreaming(false);
  ReadFor(100);
  struct Case {
    NebDamage damage;
    size_t firstBytes;  // length of the damaged frame
    uint8_t firstByte;
  };
  // A lost start leaves 36 of 37 bytes, beginning at the type character; the noise case has six
  // bytes more than a frame. With the intact frame behind them the totals are 74, 74, 73 and 80.
  for (const Case& c : {Case{NebDamage::BadKind, 37, 0x07}, Case{NebDamage::BadType, 37, 0x01},
                        Case{NebDamage::LostStart, 36, '1'}, Case{NebDamage::Noise, 6 + 37, 0x03}}) {
    neb.InjectDamage(c.damage);
    neb.SendParameterFrames(2);
    std::string bytes = ReadFor(150);
    ASSERT_EQ(bytes.size(), c.firstBytes + 37);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), c.firstByte);
    if (c.damage == NebDamage::BadType) {
      EXPECT_EQ(bytes[1], '0');
    }
    size_t stray;
    // The damaged part is cut off by length instead of parsed, because first bytes such as 0x07 or
    // 0x03 are below 0x0F and Parse would take them for a frame's start.
    std::vector<Frame> frames = Parse(bytes.substr(c.firstBytes), &stray);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, 1);
    EXPECT_EQ(frames[0].payload.size(), 31u);
  }
}

TEST_F(NebSimLine, StalledFrameWaitsForItsRestAndSilenceHoldsEverything) {
  neb.SetStreaming(false);
  ReadFor(100);
  neb.StallNextFrame(10);
  neb.SendParameterFrames(2);
  // The header's 6 bytes come on top of the 10 asked for. The second frame waits behind the
  // stalled one, so resuming gives the remaining 37 - 16 = 21 bytes and then its 37.
  EXPECT_EQ(ReadFor(200).size(), 16u);
  neb.ResumeStalledFrame();
  EXPECT_EQ(ReadFor(200).size(), 21u + 37u);

  neb.SetStreaming(true);
  neb.SetSilent(true);
  ReadFor(50);
  EXPECT_EQ(ReadFor(300), "");
  neb.SetSilent(false);
  // Streaming was left on during the silence, so it resumes by itself. At 20 parameter frames a
  // second, 300 ms bring about 6 * 37 = 222 bytes even without a spectrum.
  EXPECT_GT(ReadFor(300).size(), 100u);
}

TEST(NebSim, CommandInterfaceChangesTheRadio) {
  NebTransceiverSim neb;
  struct Case {
    const char* line;
    bool ok;
  };
  // All rows act on one radio, so their order matters: freq and mode go to the VFO selected at
  // that moment, which puts 7074000 in A, then 7076000 and mode 6 in B. The refused lines come
  // last, so the state checked below also shows that they changed nothing. A drive of 6000 is
  // refused here, whereas TQ9000 on the line is limited to the maximum.
  for (const Case& c : {Case{"freq 7074000", true}, Case{"vfo b", true}, Case{"freq 7076000", true},
                        Case{"split on", true}, Case{"mode 6", true}, Case{"pttout on", true}, Case{"antin 1", true},
                        Case{"audio off", true}, Case{"pitch 650", true}, Case{"offset -20000", true},
                        Case{"drive 1500", true}, Case{"key", true}, Case{"damage kind 2", true}, Case{"damage noise", true},
                        Case{"freq", false}, Case{"freq -5", false}, Case{"freq 7e6", false}, Case{"vfo c", false},
                        Case{"mode 16", false}, Case{"drive 6000", false}, Case{"key now", false},
                        Case{"damage bits", false}, Case{"launch", false}, Case{"", false}}) {
    std::string reply = neb.Command(c.line);
    EXPECT_EQ(reply.empty(), c.ok) << c.line << ": " << reply;
    if (!c.ok) {
      EXPECT_EQ(reply.rfind("error: ", 0), 0u) << c.line;
    }
  }
  NebRadioState st = neb.Snapshot();
  EXPECT_EQ(st.freqA, 7074000);
  EXPECT_EQ(st.freqB, 7076000);
  EXPECT_TRUE(st.vfoB);
  EXPECT_TRUE(st.split);
  EXPECT_EQ(st.modeB, 6);
  EXPECT_EQ(st.modeA, 1);
  EXPECT_TRUE(st.pttOut);
  EXPECT_EQ(st.antennaInput, 1);
  EXPECT_FALSE(st.audioOn);
  EXPECT_EQ(st.pitch, 650);
  EXPECT_EQ(st.offset, -20000);
  EXPECT_TRUE(neb.Keyed());
  EXPECT_DOUBLE_EQ(neb.DriveWatts(), 1.5);
  EXPECT_EQ(neb.Command("unkey"), "");
  EXPECT_FALSE(neb.Keyed());
}

TEST(NebSim, SpectrumShowsTheBandAroundTheReceiver) {
  uint32_t noise = 1;
  std::string a = NebSpectrumPayload(14100000, false, &noise);
  // 3750 Hz over 20 bins is 187.5 Hz a bin, so the 1024 bins span 192 kHz.
  std::string b = NebSpectrumPayload(14100000 + 3750, false, &noise);  // 20 bins higher
  ASSERT_EQ(a.size(), 1024u);
  std::vector<int> db;
  // A payload byte is the level in dB plus 192: the noise floor of -125 is sent as 67.
  for (char c : a) db.push_back(static_cast<uint8_t>(c) - 192);
  std::vector<int> sorted = db;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[512], -125, 3) << "the median is the noise floor";
  EXPECT_GE(sorted.back(), -100) << "some stations stand out";
  // Bytes of at least 0x10 cannot be taken for a frame's kind, so a reader that starts inside a
  // spectrum can skip to the next frame.
  EXPECT_GE(sorted.front(), 0x10 - 192);
  // The same stations, moved 20 bins down when the receiver moves up.
  int matches = 0, strong = 0;
  // The margins keep k - 20 inside the payload and leave out stations near the edges.
  for (int k = 100; k < 900; ++k) {
    if (db[static_cast<size_t>(k)] < -100) continue;
    ++strong;
    if (std::abs(db[static_cast<size_t>(k)] - (static_cast<uint8_t>(b[static_cast<size_t>(k - 20)]) - 192)) <= 3) ++matches;
  }
  // Without enough strong bins the comparison below would pass on almost nothing.
  ASSERT_GT(strong, 10);
  EXPECT_GE(matches, strong * 8 / 10);
  // The own carrier while transmitting.
  std::string keyed = NebSpectrumPayload(14100000, true, &noise);
  // Bin 512 is the middle of the span, the receiver's own frequency; -30 dB is byte 162.
  EXPECT_EQ(static_cast<uint8_t>(keyed[512]) - 192, -30);
}

// The frames report the audio flag only while the transceiver transmits, and never while the
// console has switched the audio off.
TEST(NebFrames, AudioFlagFollowsTheKeying) {
  struct Case {
    bool audio, keyed, reported;
  };
  // These are all four combinations of the two flags: the reported audio flag is audio && keyed,
  // while keyed itself passes through unchanged.
  for (Case c : {Case{true, false, false}, Case{true, true, true}, Case{false, true, false}, Case{false, false, false}}) {
    NebRadioState st;
    st.audioOn = c.audio;
    st.keyed = c.keyed;
    EXPECT_EQ(NebReportedState(st).audioOn, c.reported) << c.audio << c.keyed;
    EXPECT_EQ(NebReportedState(st).keyed, c.keyed);
  }
}
