// The USB CAT link: the port search among the USB serial devices, the answers' framing, the start-up probes, and the simulated CAT port with its DTR line.
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/board_clock.h"
#include "platform/serial_port.h"
#include "platform/usb_bus.h"
#include "platform/usb_ids.h"
#include "sim/neb_cat_port.h"
#include "sim/neb_transceiver.h"
#include "sim/usb_devices.h"
#include "test_support.h"
#include "transceiver/cat_link.h"
#include "transceiver/remote_probes.h"

namespace {

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds. The absolute number is therefore too high, and only the difference between two
// calls means anything. -1 when the directory cannot be opened.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// A USB serial device that is not the transceiver (or a transceiver that answers badly): on
// "DT;" it sends its fixed answer and notes the board time it was asked.
class HandDevice {
 public:
  // Serve() works on the master side, and the code under test opens the slave through the link at
  // boardPath. Raw mode matters: a terminal's default settings would echo the device's answer back
  // to it and hold input until a line end, which these answers never have. The slave also stays
  // open here, so the master does not see a hang-up while nobody else has the port open.
  HandDevice(const TempBoardRoot& root, const char* boardPath, std::string answer) : answer_(std::move(answer)) {
    mkdir(root.Real("/dev").c_str(), 0755);
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) ADD_FAILURE() << "no pseudo-terminal";
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    if (symlink(name, root.Real(boardPath).c_str()) != 0) ADD_FAILURE() << "no link " << boardPath;
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the descriptors it polls are closed. The link in the board root
  // stays behind, so a second device at the same path needs it removed first.
  ~HandDevice() {
    stop_ = true;
    thread_.join();
    close(master_);
    close(slave_);
  }
  int64_t askedAtMs() const { return askedAtMs_.load(); }

 private:
  // Collects bytes up to a semicolon and answers only the exact text "DT;"; other commands are
  // dropped unanswered. The short poll timeout lets the loop notice stop_ when nothing arrives.
  void Serve() {
    std::string text;
    while (!stop_) {
      if (BoardPollFd(master_, POLLIN, 20) <= 0) continue;
      char c;
      if (read(master_, &c, 1) != 1) continue;
      text += c;
      if (c != ';') continue;
      if (text == "DT;") {
        // Noted before the answer is written, so whoever has received the answer also finds the
        // time set.
        askedAtMs_ = BoardNowMs();
        if (write(master_, answer_.data(), answer_.size()) < 0) ADD_FAILURE();
      }
      text.clear();
    }
  }
  std::string answer_;
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  // -1 until the first "DT;" arrives, which is how a test tells that a port was not asked.
  std::atomic<int64_t> askedAtMs_{-1};
  std::thread thread_;
};

class CatPortSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(root.Real("/dev").c_str(), 0755);
    SetModemLineListener(SimModemLines);  // the simulated board's, as vexmor-sim installs it
    w->running = 1;
  }
  void TearDown() override {
    // 0 stands for no open port. The exchange takes the descriptor out, so it is closed once even
    // when the search found nothing.
    int fd = w->catFD.exchange(0);
    if (fd > 0) close(fd);
    SetModemLineListener(nullptr);
  }
  // The transceiver's simulated CAT port at a board path.
  void PlugTransceiver(const char* boardPath) {
    // A failed ASSERT in this helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(catPort.Start());
    ASSERT_TRUE(catPort.LinkInto(root.Real(boardPath)));
  }
  TempBoardRoot root;
  TestWorks w;
  NebTransceiverSim radio;
  // Holds a pointer to radio, so radio must be declared before it and is destroyed after it.
  NebCatPortSim catPort{&radio};
};

TEST_F(CatPortSearch, TheLastPathIsTriedFirstAndClosedWhenItIsNotTheTransceiver) {
  HandDevice other(root, "/dev/ttyUSB1", "?;");
  PlugTransceiver("/dev/ttyUSB0");
  // Taken once both devices exist, so their own descriptors are in both counts. A rejected port
  // left open would make the difference 2 instead of 1.
  int before = OpenDescriptors();
  ASSERT_EQ(VerifyCAT(w.get()), 0);
  EXPECT_GE(other.askedAtMs(), 0) << "ttyUSB1 was never asked";
  EXPECT_EQ(OpenDescriptors(), before + 1) << "only the transceiver's port stays open";
  EXPECT_TRUE(catPort.WaitForCommand("DT;", 1000));
  // The port kept is the transceiver's: it answers there.
  int fd = w->catFD.load();
  ASSERT_GT(fd, 0);
  ASSERT_TRUE(SerialWriteAll(fd, "FA;", 3));
  ASSERT_GT(SerialWaitInput(fd, 2000), 0);
  char answer[32] = {};
  // The wait above ends with the first input; the pause lets the rest of the 14 characters arrive
  // before the single read.
  BoardSleepMs(50);
  ASSERT_GT(SerialReadAvailable(fd, answer, sizeof answer - 1), 0);
  EXPECT_STREQ(answer, "FA00014070000;");
}

// Both ports would give an acceptable answer here, so only the search order decides which one is
// taken.
TEST_F(CatPortSearch, ATransceiverOnTheLastPathIsTakenWithoutAskingTheOthers) {
  HandDevice other(root, "/dev/ttyUSB0", "DT001;");
  PlugTransceiver("/dev/ttyUSB1");
  ASSERT_EQ(VerifyCAT(w.get()), 0);
  EXPECT_EQ(other.askedAtMs(), -1);
}

TEST_F(CatPortSearch, PortsThatAnswerSomethingElseOrFallSilentAreNotTheTransceiver) {
  struct Case {
    const char* answer;
  } cases[] = {{"DT002;"}, {"DT00"}, {""}, {"dt001;"}, {"XDT001;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The device of the previous round leaves its link behind, and symlink fails on an existing
    // name.
    unlink(root.Real("/dev/ttyUSB0").c_str());
    HandDevice device(root, "/dev/ttyUSB0", c.answer);
    int before = OpenDescriptors();
    int64_t start = BoardNowMs();
    EXPECT_EQ(VerifyCAT(w.get()), -1);
    EXPECT_EQ(w->catFD.load(), 0);
    EXPECT_EQ(OpenDescriptors(), before);
    // An answer shorter than five characters is given up after a second of silence.
    if (std::string(c.answer).size() < 5) {
      EXPECT_GE(BoardNowMs() - start, kCatAnswerWaitMs);
    }
  }
}

TEST_F(CatPortSearch, NoUsbSerialDeviceAtAll) {
  EXPECT_EQ(VerifyCAT(w.get()), -1);
  EXPECT_EQ(w->catFD.load(), 0);
}

TEST(CatAnswers, EachAnswerUpToItsSemicolonIsOneFrame) {
  // The limit is 200 characters, semicolon included: 199 'x' and ';' still make a frame, while 200
  // 'x' are dropped. Of 450 'x', two lots of 200 go and 50 remain.
  struct Case {
    std::string bytes;
    std::vector<std::string> answers;
  } cases[] = {
      {"FA00007100000;", {"FA00007100000;"}},
      {"FA00007100000;MD3;TQ0;", {"FA00007100000;", "MD3;", "TQ0;"}},
      {";", {";"}},
      {"FA0000", {}},
      // 200 bytes without ';' are line noise; the answer after them is whole.
      {std::string(200, 'x') + "MD3;", {"MD3;"}},
      {std::string(199, 'x') + ";", {std::string(199, 'x') + ";"}},
      // Collection starts again after each 200: what is left of the noise leads the next answer.
      {std::string(450, 'x') + "ID019;", {std::string(50, 'x') + "ID019;"}},
  };
  for (const Case& c : cases) {
    // One collector takes all bytes of a case, so it has to start afresh by itself after each
    // finished answer.
    CatAnswer answer;
    std::vector<std::string> got;
    for (char b : c.bytes) {
      if (CatAnswerAdd(&answer, b)) got.emplace_back(answer.text, answer.length);
    }
    EXPECT_EQ(got, c.answers) << c.bytes.substr(0, 20);
  }
}

TEST(CatLinkExit, ClosesThePortSwitchesTheLinkOffAndRaisesItsError) {
  TestWorks w;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The write end of a pipe stands in for the serial port. ExitCAT closes it, which leaves only
  // the read end to the test.
  w->catFD = fds[1];
  w->setup->EnableCAT = '1';
  ExitCAT(w.get());
  EXPECT_EQ(w->catFD.load(), 0);
  EXPECT_EQ(w->setup->EnableCAT.load(), '0');
  // F_GETFD fails on a closed descriptor. Nothing may open a file between ExitCAT and this check,
  // as the number could be given out again.
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1) << "the port is closed";
  close(fds[0]);
}

TEST_F(CatPortSearch, TheDtrLineOfTheSimulatedPortKeysTheTransceiver) {
  PlugTransceiver("/dev/ttyUSB0");
  ASSERT_EQ(VerifyCAT(w.get()), 0);
  int fd = w->catFD.load();
  EXPECT_TRUE(SerialSetModemLines(fd, kModemLineDtr, true));
  EXPECT_TRUE(catPort.Dtr());
  EXPECT_TRUE(radio.Keyed());
  EXPECT_TRUE(SerialSetModemLines(fd, kModemLineDtr, false));
  EXPECT_FALSE(catPort.Dtr());
  EXPECT_FALSE(radio.Keyed());
  // "CI2;" and "CI0;" key it as well.
  ASSERT_TRUE(SerialWriteAll(fd, "CI2;", 4));
  // The command travels through the port as bytes, so the key state is waited for; the DTR changes
  // above are checked as soon as the call returns.
  ASSERT_TRUE(WaitUntil([&] { return radio.Keyed(); }, 2000));
  ASSERT_TRUE(SerialWriteAll(fd, "CI0;", 4));
  ASSERT_TRUE(WaitUntil([&] { return !radio.Keyed(); }, 2000));
  std::vector<CatKeyEdge> edges = catPort.KeyEdges();
  // Two edges from the DTR line come first, then two from the commands, so index 2 is the "CI2;"
  // key-down and 3 the "CI0;" key-up.
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(edges[0].source, 'D');
  EXPECT_EQ(edges[2].source, 'C');
  EXPECT_TRUE(edges[2].down);
  EXPECT_FALSE(edges[3].down);
}

// The probes: the transceiver on the USB bus, its CAT port, its sound adapter.
class RemoteProbes : public CatPortSearch {
 protected:
  void TearDown() override {
    CatPortSearch::TearDown();
    SetUsbListFunction(nullptr);
  }
  // Called again for each case of a table; the expected results rely on the new list replacing the
  // previous one.
  void Plug(std::vector<SimUsbDevice> devices) {
    std::string message;
    SetUsbListFunction(ListSimUsbDevices);
    ASSERT_TRUE(PlugSimUsbDevices(devices, &message)) << message;
  }
  const SimUsbDevice kHub{0x1d6b, 0x0002, 1, 1, "hub"};
  const SimUsbDevice kNeb{PxrVendorId, PxrNebProductId, 1, 2, "transceiver"};
  const SimUsbDevice kOtherModel{PxrVendorId, PxrModelAProductId, 1, 2, "another model"};
  const SimUsbDevice kAdapter{0x0d8c, 0x01af, 1, 3, "C-Media USB Audio Device"};
  // Same vendor as kAdapter but another product, so it separates a check of the vendor alone from
  // one of both identifiers.
  const SimUsbDevice kOtherCmedia{0x0d8c, 0x0014, 1, 4, "C-Media headset"};
};

TEST_F(RemoteProbes, TheResultNamesWhatIsMissing) {
  PlugTransceiver("/dev/ttyUSB0");
  struct Case {
    std::vector<SimUsbDevice> devices;
    bool catPortLinked;
    int result;
  } cases[] = {
      {{kHub, kNeb, kAdapter}, true, 0},
      {{kHub, kAdapter}, true, 1},
      {{kHub, kOtherModel, kAdapter}, true, 1},
      {{kHub, kNeb, kAdapter}, false, 2},
      {{kHub, kNeb, kOtherCmedia}, true, 3},
  };
  for (const Case& c : cases) {
    Plug(c.devices);
    if (!c.catPortLinked) unlink(root.Real("/dev/ttyUSB0").c_str());
    EXPECT_EQ(Find_Remote_Settings(w.get()), c.result);
    // Result 3 keeps the port open: the transceiver and its CAT port were found and only the
    // adapter is missing. With 1 and 2 no port is held.
    EXPECT_EQ(w->catFD.load() > 0, c.result == 0 || c.result == 3);
    // Emptied after each case, or the next one would see this case's descriptor.
    int fd = w->catFD.exchange(0);
    if (fd > 0) close(fd);
    if (!c.catPortLinked) {
      // Only the link was removed; the simulated port still runs and is linked again for the next
      // case.
      ASSERT_TRUE(catPort.LinkInto(root.Real("/dev/ttyUSB0")));
    }
  }
}

TEST_F(RemoteProbes, TheAudioCountsComeFromLsusb) {
  struct Case {
    std::vector<SimUsbDevice> devices;
    int adapters;   // 0d8c:01af
    int cmedia;     // vendor 0d8c
  } cases[] = {
      {{kHub, kNeb}, 0, 0},
      {{kHub, kNeb, kAdapter}, 1, 1},
      {{kHub, kAdapter, kOtherCmedia, {0x0d8c, 0x01af, 2, 5, "a second adapter"}}, 2, 3},
  };
  for (const Case& c : cases) {
    Plug(c.devices);
    EXPECT_EQ(VerifyAudioNEB(w.get()), c.adapters);
    EXPECT_EQ(Get_AudioNEB(w.get()), c.cmedia);
  }
  // A listing that cannot be read counts nothing.
  unlink(root.Real("/sim/lsusb.txt").c_str());
  EXPECT_EQ(VerifyAudioNEB(w.get()), 0);
  EXPECT_EQ(Get_AudioNEB(w.get()), 0);
}

// Bus and device numbers are padded to three decimal digits (12 becomes 012), the identifiers to
// four hexadecimal ones.
TEST(SimUsbListing, LsusbLinesCarryTheIdentifiers) {
  std::string text = LsusbText({{0x0d8c, 0x01af, 1, 3, "C-Media Electronics, Inc. USB Audio Device"},
                                {PxrVendorId, PxrNebProductId, 1, 12, "transceiver"}});
  EXPECT_EQ(text,
            "Bus 001 Device 003: ID 0d8c:01af C-Media Electronics, Inc. USB Audio Device\n"
            "Bus 001 Device 012: ID 1209:0001 transceiver\n");
}

}  // namespace
