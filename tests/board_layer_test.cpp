// The board layer: board root paths, board commands, settings writes, serial ports, framebuffer, GPIO, logging.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/framebuffer_device.h"
#include "platform/gpio_block.h"
#include "platform/log.h"
#include "platform/serial_port.h"
#include "platform/settings_file.h"
#include "platform/usb_bus.h"
#include "platform/usb_device.h"
#include "platform/wall_time.h"
#include "sim/gpio_model.h"
#include "sim/sim_board.h"
#include "sim/sim_usb_bus.h"
#include "sim/usb_devices.h"
#include "test_support.h"

// Both an empty root and "/" stand for the host itself, so paths come back unchanged and
// BoardRootIsHost is true. For any other root the path is appended once the trailing slashes are
// gone: "/tmp/board///" with "/dev/ttyAMA0" gives "/tmp/board/dev/ttyAMA0", with a single slash at
// the join.
TEST(BoardRoot, EveryAbsolutePathIsTakenBelowTheRoot) {
  struct Case {
    const char* root;
    const char* path;
    const char* expected;
  };
  for (const Case& c : {Case{"", "/opt/set/setup.txt", "/opt/set/setup.txt"},
                        Case{"/", "/dev/fb0", "/dev/fb0"},
                        Case{"/tmp/board", "/opt/good", "/tmp/board/opt/good"},
                        Case{"/tmp/board///", "/dev/ttyAMA0", "/tmp/board/dev/ttyAMA0"}}) {
    SetBoardRoot(c.root);
    EXPECT_EQ(BoardPath(c.path), c.expected) << c.root;
    EXPECT_EQ(BoardRootIsHost(), c.root[0] == '\0' || std::string(c.root) == "/");
  }
  // The root outlives the test, and the last case left it at "/tmp/board///"; without this reset a
  // later test would resolve its paths there.
  SetBoardRoot("");
}

TEST(BoardCommands, StandInsActOnlyInsideTheRoot) {
  TempBoardRoot root;
  root.WriteFile("/opt/good", "x");
  root.WriteFile("/opt/set/good", "x");
  EXPECT_EQ(RunBoardCommand(BoardCommand::RemountSettingsRw), 0);
  // Two markers share the file name "good" in different directories, so each delete is followed by
  // a look at the files: the first must leave /opt/set/good alone.
  EXPECT_EQ(RunBoardCommand(BoardCommand::DeleteGoodMarker), 0);
  EXPECT_FALSE(root.Exists("/opt/good"));
  EXPECT_TRUE(root.Exists("/opt/set/good"));
  EXPECT_EQ(RunBoardCommand(BoardCommand::DeleteSetGoodMarker), 0);
  EXPECT_FALSE(root.Exists("/opt/set/good"));
  // The host's own command texts are never used under a board root.
  for (int i = 0; i < static_cast<int>(BoardCommand::Count); ++i) {
    std::string text = BoardCommandText(static_cast<BoardCommand>(i));
    for (const char* host : {"mount", "/bin/mount", "/sbin/reboot", "reboot", "sudo", "/usr/bin/fbgrab", "/bin/echo"})
      EXPECT_NE(text.rfind(host, 0), 0u) << text;
  }
}

TEST(BoardCommands, RemountFailsWithoutTheSettingsPartition) {
  TempBoardRoot root(false);
  EXPECT_NE(RunBoardCommand(BoardCommand::RemountSettingsRw), 0);
}

TEST(BoardCommands, OutputIsReadAndCutToTheBuffer) {
  TempBoardRoot root;
  // The output is far longer than the 16 bytes offered, and the command's exit status 4 must still
  // reach the caller although the text is cut.
  SetBoardCommandText(BoardCommand::ScreenGrab, "seq 1 5000; exit 4");
  char out[16];
  EXPECT_EQ(ReadBoardCommandOutput(BoardCommand::ScreenGrab, out, sizeof out), 4);
  // Seven digits with their line ends take 14 bytes, the "8" is the 15th, and the last byte of the
  // buffer is kept for the terminating NUL.
  EXPECT_STREQ(out, "1\n2\n3\n4\n5\n6\n7\n8");
  UseBoardCommands();
}

// Every table of /opt/set is read by one line reader: bounded lines whose rest never turns into
// a line of its own, whatever bytes they hold, and one "\n" and then one "\r" removed.
TEST(SettingsFile, LineReaderGivesOneLinePerLineOfTheFile) {
  struct Case {
    const char* what;
    std::string text;
    size_t size;
    std::vector<std::string> lines;
  };
  // The size counts the terminating NUL, so 8 leaves room for seven characters: of twenty x's
  // seven are kept, thirteen are dropped, and the following call returns "next". In the exactly
  // filling case "1234567" uses up that room, and the CR and LF still unread must be swallowed
  // with it instead of showing up as an empty line.
  const Case cases[] = {
      {"plain, CRLF and a last line without its end", "a b\nc\r\n\n\r\nlast", 16, {"a b", "c", "", "", "last"}},
      {"over-long line", std::string(20, 'x') + "\nnext\n", 8, {"xxxxxxx", "next"}},
      {"over-long line with a NUL byte", "ab" + std::string(1, '\0') + std::string(20, 'y') + "\nnext\n", 8,
       {"ab", "next"}},
      {"line exactly filling the buffer", "1234567\r\n8\n", 8, {"1234567", "8"}},
      {"carriage returns only at the end", "a\rb\r\r\n", 16, {"a\rb"}},
      {"carriage return before a NUL byte", "q \r" + std::string(1, '\0') + "\n", 16, {"q "}},
      {"carriage return before a NUL byte of an over-long line", "k: Ab\r" + std::string(1, '\0') + std::string(30, 'z') + "\n", 16,
       {"k: Ab"}},
      {"empty file", "", 8, {}},
  };
  TempBoardRoot root;
  for (const Case& c : cases) {
    root.WriteFile("/opt/set/t.txt", c.text);
    FILE* f = fopen(root.Real("/opt/set/t.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    // The array is larger than any size in the table; the reader is told c.size, which is what
    // makes the cutting cases work.
    char line[64];
    while (ReadSettingsLine(f, line, c.size)) lines.emplace_back(line);
    fclose(f);
    // Comparing the whole list also catches extra lines, such as the tail of a cut line coming
    // back as its own entry, or an entry made from the empty file.
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST(SettingsFile, WriteHappensBetweenTheTwoRemounts) {
  TempBoardRoot root;
  // Each remount records what the settings file held at that moment.
  SetBoardCommandText(BoardCommand::RemountSettingsRw,
                      "echo \"rw $(cat \"$VEXMOR_ROOT/opt/set/x.txt\" 2>/dev/null)\" >> \"$VEXMOR_ROOT/log\"");
  SetBoardCommandText(BoardCommand::RemountSettingsRo,
                      "echo \"ro $(cat \"$VEXMOR_ROOT/opt/set/x.txt\")\" >> \"$VEXMOR_ROOT/log\"");
  EXPECT_TRUE(WriteSettingsFile("/opt/set/x.txt", "one", 3));
  EXPECT_TRUE(WriteSettingsFile("/opt/set/x.txt", "two", 3));
  // The first "rw" has nothing after its space because the file does not exist yet. The second
  // still sees "one", so the new text is not in place before the partition is writable, and each
  // "ro" sees the new text, so the write is finished before the partition is closed again.
  EXPECT_EQ(root.ReadFile("/log"), "rw \nro one\nrw one\nro two\n");
  UseBoardCommands();
}

TEST(SettingsFile, FailedWriteStillRemountsReadOnlyAndKeepsTheOldFile) {
  TempBoardRoot root;
  SetBoardCommandText(BoardCommand::RemountSettingsRo, "echo ro >> \"$VEXMOR_ROOT/log\"");
  // Mirroring to standard error has to be on while the write runs, since the captured stream is
  // where the test reads the error message.
  LogOpen(true);
  testing::internal::CaptureStderr();
  // The target is a directory: the new file cannot be renamed over it.
  mkdir(root.Real("/opt/set/dir.txt").c_str(), 0755);
  EXPECT_FALSE(WriteSettingsFile("/opt/set/dir.txt", "data", 4));
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  UseBoardCommands();
  EXPECT_NE(log.find("can't write /opt/set/dir.txt"), std::string::npos) << log;
  // The read-only remount must run once even though the write failed; otherwise an error would
  // leave the settings partition writable.
  EXPECT_EQ(root.ReadFile("/log"), "ro\n");
  // No temporary file is left behind.
  int status;
  // The -A option lists names that begin with a dot as well, so a hidden temporary file would show
  // up here too.
  EXPECT_EQ(RunCommand("ls -A '" + root.Real("/opt/set") + "'", &status), "dir.txt\n");
}

TEST(SerialPort, AmplifierLinkSettingsOnARealPseudoTerminal) {
  TempBoardRoot root;
  int master = -1, slave = -1;
  char name[128];
  // The slave side is a real terminal device, so termios calls work on it. Linking its name to
  // /dev/ttyAMA0 below the root lets OpenSerialPort find it under the path used for the amplifier,
  // while the test plays the other end through the master.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  mkdir(root.Real("/dev").c_str(), 0755);
  ASSERT_EQ(symlink(name, root.Real("/dev/ttyAMA0").c_str()), 0);

  SerialSettings amp{B115200, false, true, 1, 5, false};
  int fd = OpenSerialPort("/dev/ttyAMA0", amp);
  ASSERT_GE(fd, 0) << strerror(errno);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(tio.c_cflag & CLOCAL);
  EXPECT_TRUE(tio.c_cflag & HUPCL);
  EXPECT_FALSE(tio.c_cflag & (PARENB | CSTOPB));
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
  // The 1 and the 5 of the settings come back here: with VMIN at 1 and a VTIME above zero, a read
  // blocks until at least one byte has arrived.
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  EXPECT_EQ(tio.c_cc[VTIME], 5);

  // Raw bytes pass both ways unchanged, including a CR and a NUL.
  const char out[] = {'S', 'T', '\r', '\0', 0x7F};
  // These bytes expose leftover terminal processing: with input mapping on, the CR could arrive as
  // a line feed, and in line mode the read would wait for a line end that is never sent.
  ASSERT_EQ(write(master, out, sizeof out), static_cast<ssize_t>(sizeof out));
  char in[8] = {};
  size_t got = 0;
  // A read may return fewer bytes than were written, so the pieces are gathered until all five are
  // in. The assertion ends the test on an error or end of file, which would otherwise loop
  // forever.
  while (got < sizeof out) {
    ssize_t n = read(fd, in + got, sizeof in - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(memcmp(in, out, sizeof out), 0);

  SerialSettings ft817{B38400, true, false, 1, 0, true};
  // The descriptor is already open with the amplifier's settings, so this checks that a second
  // configuration replaces the first: 115200 becomes 38400, and the CSTOPB flag that was clear is
  // now set.
  ASSERT_EQ(ConfigureSerialPort(fd, ft817), 0);
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B38400));
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  close(fd);
  close(slave);
  close(master);
}

TEST(SerialPort, MissingDeviceIsReported) {
  TempBoardRoot root;
  SerialSettings amp{B115200, false, true, 1, 5, false};
  EXPECT_EQ(OpenSerialPort("/dev/ttyAMA0", amp), -1);
  // errno must still hold the reason of the failed open when the function returns, so cleanup or
  // logging on that path must not overwrite it.
  EXPECT_EQ(errno, ENOENT);
}

TEST(Framebuffer, WithoutADeviceTheControllerDrawsIntoMemory) {
  TempBoardRoot root;
  mkdir(root.Real("/dev").c_str(), 0755);
  // A plain file where the device should be: not a framebuffer.
  root.WriteFile("/dev/fb0", "not a framebuffer");
  LogOpen(true);
  testing::internal::CaptureStderr();
  FrameBuffer* fb = fbInit();
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  ASSERT_NE(fb, nullptr);
  EXPECT_NE(log.find("Unable to read screen info."), std::string::npos) << log;
  EXPECT_FALSE(fb->onDevice);
  EXPECT_EQ(fb->width, 800u);
  EXPECT_EQ(fb->height, 480u);
  EXPECT_EQ(fb->pixelSize, 4u);
  EXPECT_EQ(fb->lineSize, 3200u);
  // One line is 800 pixels of 4 bytes, 3200 bytes, and 480 lines make 1,536,000. The writes that
  // follow touch the last byte of each frame, index 1,535,999, where a frame allocated too small
  // would be overrun.
  EXPECT_EQ(fb->memSize, 800u * 480u * 4u);
  // All three frames are usable memory.
  fb->screen[fb->memSize - 1] = 1;
  fb->draw[fb->memSize - 1] = 1;
  fb->background[fb->memSize - 1] = 1;
  fbRelease(fb);
}

TEST(Framebuffer, DepthsMapToPixelSizes) {
  struct Case {
    uint32_t bits, bytes;
  };
  // The result is not simply the bits rounded up to bytes: 5 bits gives 2, like 15 and 16, while 4
  // gives 1. Depths without a pixel size, here 12 and 64, give 0.
  for (Case c : {Case{4, 1}, Case{8, 1}, Case{5, 2}, Case{15, 2}, Case{16, 2}, Case{24, 3}, Case{32, 4},
                 Case{12, 0}, Case{64, 0}})
    EXPECT_EQ(PixelSizeForDepth(c.bits), c.bytes) << c.bits;
}

TEST(Gpio, RealRegistersOnlyOnARaspberryPi) {
  TempBoardRoot root;
  GpioOpenResult result;
  EXPECT_EQ(OpenGpioBlock(&result, nullptr), nullptr);
  EXPECT_EQ(result, GpioOpenResult::CantOpenMem);

  mkdir(root.Real("/proc").c_str(), 0755);
  mkdir(root.Real("/proc/device-tree").c_str(), 0755);
  // The compatible property is a list of NUL-terminated strings. The explicit length of 35 (21
  // characters and a NUL, then 12 and a NUL) keeps the embedded NUL, at which a string built from
  // the bare literal would end.
  root.WriteFile("/proc/device-tree/compatible", std::string("raspberrypi,3-model-b\0brcm,bcm2837\0", 35));
  EXPECT_TRUE(BoardIsRaspberryPi23());
  // A Pi without /dev/mem under this root still takes the "can't open" path.
  EXPECT_EQ(OpenGpioBlock(&result, nullptr), nullptr);
  EXPECT_EQ(result, GpioOpenResult::CantOpenMem);

  root.WriteFile("/proc/device-tree/compatible", std::string("raspberrypi,4-model-b\0brcm,bcm2711\0", 35));
  EXPECT_FALSE(BoardIsRaspberryPi23());
}

TEST(Gpio, AnInstalledModelIsTheBlockInUse) {
  class Model : public GpioBlock {
   public:
    uint32_t Read(uint32_t offset) override { return offset == kGPLEV0 ? level : 0; }
    void Write(uint32_t offset, uint32_t value) override {
      // A set or clear register acts on the bits that are 1 in the written value and leaves the
      // others as they are, so callers need no read before a write.
      if (offset == kGPSET0) level |= value;
      if (offset == kGPCLR0) level &= ~value;
    }
    uint32_t level = 0;
  } model;
  UseGpioModel(&model);
  GpioOpenResult result;
  GpioBlock* block = OpenGpioBlock(&result, nullptr);
  // The model lives on this test's stack, so it is uninstalled before the assertion below can
  // leave the test early; the block pointer already obtained stays usable until the end.
  UseGpioModel(nullptr);
  ASSERT_EQ(block, &model);
  EXPECT_EQ(result, GpioOpenResult::Ok);
  block->Write(kGPSET0, 1u << 4);
  // Writing zero to the clear register clears nothing, so bit 4 must still read as set.
  block->Write(kGPCLR0, 0);
  EXPECT_EQ(block->Read(kGPLEV0), 1u << 4);
}

TEST(Log, MirrorWritesEachSystemLogLineOnStandardError) {
  LogOpen(true);
  testing::internal::CaptureStderr();
  LogInfo("Pixel size =%d", 4);
  LogError("can't mount rw /opt/set/ error %d", 1);
  LogProgress("Close..\n");
  std::string text = testing::internal::GetCapturedStderr();
  LogOpen(false);
  // LogInfo and LogError add their tag and the line end themselves; LogProgress adds neither, and
  // its line end comes from the text passed in.
  EXPECT_EQ(text, "[info] Pixel size =4\n[error] can't mount rw /opt/set/ error 1\nClose..\n");
}

// Sockets and TLS are the board layer's: no file of the controller outside src/platform includes
// their headers, so that a fault injected there reaches every connection.
TEST(BoardLayerSockets, NoFileOutsideThePlatformUsesThem) {
  const char* headers[] = {"<sys/socket.h>", "<netinet/tcp.h>", "<openssl/ssl.h>", "<sys/epoll.h>"};
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(VEXMOR_SOURCE_DIR) + "/src")) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || path.find("/src/platform/") != std::string::npos) continue;
    ++files;
    // The search is over plain text, so an include that is commented out or disabled by a
    // condition counts as well.
    const std::string text = Slurp(path);
    for (const char* header : headers)
      EXPECT_EQ(text.find(std::string("#include ") + header), std::string::npos) << path << " includes " << header;
  }
  // Guards against an empty pass: if the walk found the wrong directory, or the filter skipped too
  // much, the loop would have nothing to object to.
  EXPECT_GT(files, 100);
}

namespace {

// The simulated board, installed as vexmor-sim installs it, puts each of its models where the
// board layer's functions look: the GPIO block, the USB bus and its listing, a memory screen,
// the stand-in commands of its root, its clock; and a board on the real devices takes them out
// again.
TEST(Board, TheSimulatedBoardPutsItsModelsWhereTheBoardLayerLooks) {
  TempBoardRoot root;
  root.WriteFile("/dev/fb0", "a file, not a framebuffer: the simulated board never opens it");
  static GpioModel gpio;
  SimUsbBus bus;
  InstallBoard(SimulatedBoard(root.path(), 0.5, &gpio, &bus));
  // Starts at a failure value, so the Ok checked below must have been set by the call.
  GpioOpenResult result = GpioOpenResult::CantOpenMem;
  EXPECT_EQ(OpenGpioBlock(&result, nullptr), &gpio);
  EXPECT_EQ(result, GpioOpenResult::Ok);
  std::string message;
  ASSERT_TRUE(PlugSimUsbDevices(DefaultSimUsbDevices(), &message)) << message;
  std::vector<UsbDeviceInfo> listed;
  ASSERT_TRUE(ListUsbDevices(&listed));
  EXPECT_EQ(listed.size(), DefaultSimUsbDevices().size());
  UsbContext* context = nullptr;
  EXPECT_EQ(UsbInit(&context), 0) << "the simulated bus answers";
  UsbExit(context);
  FrameBuffer* fb = fbInit();
  EXPECT_FALSE(fb->onDevice);
  fbRelease(fb);
  EXPECT_STREQ(BoardCommandText(BoardCommand::Reboot), "echo 'board: reboot requested' >&2");
  EXPECT_EQ(BoardClockScale(), 0.5);
  EXPECT_EQ(InstalledWallClock(), WallClock::Board);

  // This also takes the pointer to the local bus out of the board layer before the bus is
  // destroyed at the end of the test.
  InstallBoard(RealBoard(root.path().c_str(), 1.0));
  EXPECT_EQ(InstalledGpio(), nullptr);
  EXPECT_EQ(InstalledUsb(), nullptr);
  EXPECT_EQ(InstalledUsbList(), nullptr);
  EXPECT_EQ(InstalledModemLines(), nullptr);
  EXPECT_EQ(InstalledScreen(), ScreenKind::Device);
  EXPECT_EQ(InstalledWallClock(), WallClock::Real) << "the real-time clock while the board clock runs in real time";
  SetWallClock(WallClock::Board);  // as the tests have it
}

// Wall time off the board is the board clock's view: it stands still on a manual clock and
// moves by exactly what the clock is advanced; the real-time clock does not follow the board.
TEST(Board, WallTimeFollowsTheBoardClockOffTheBoard) {
  // The manual clock comes first: with time standing still between readings, the differences below
  // can be compared exactly instead of within a tolerance.
  SetBoardClockManual(true);
  const int64_t before = BoardWallTimeUs();
  EXPECT_GT(before, int64_t{1600000000} * 1000000) << "a date of this century";
  AdvanceBoardClock(90 * 1000000LL);
  EXPECT_EQ(BoardWallTimeUs() - before, 90 * 1000000LL);
  WallTime t = BoardWallTime();
  // Seconds and microseconds put together must equal the single-number reading, so both forms show
  // the same instant.
  EXPECT_EQ(t.sec * 1000000 + t.usec, before + 90 * 1000000LL);
  SetWallClock(WallClock::Real);
  const int64_t real = BoardWallTimeUs();
  AdvanceBoardClock(3600 * 1000000LL);
  // The board was moved by 3,600,000,000 microseconds, while the two readings are a moment of real
  // time apart; the bound of one second tells the cases apart without depending on the machine's
  // speed.
  EXPECT_LT(BoardWallTimeUs() - real, 1000000) << "the real-time clock does not jump with the board's";
  SetWallClock(WallClock::Board);
  SetBoardClockScale(1.0);
  char text[32];
  EXPECT_EQ(FormatLocalTime(before / 1000000, "%Y", text, sizeof text), 4u);
  // The array has 32 bytes but the call is told 8, and the date alone needs ten characters. The
  // buffer still holds the year from the call before, so the empty text checked next shows that
  // the failed call cleared it.
  EXPECT_EQ(FormatLocalTime(0, "%Y-%m-%d %H:%M:%S and far more than fits", text, 8), 0u);
  EXPECT_STREQ(text, "") << "a text that does not fit is left empty";
}

}  // namespace
