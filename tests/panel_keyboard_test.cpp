// The service keyboard: the events read from the device, the key actions, the search for a keyboard plugged in later, and the simulated board's keyboard.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <linux/input.h>
#include <png.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "record/setup.h"
#include "panel/keyboard.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "platform/serial_port.h"
#include "sim/neb_cat_port.h"
#include "sim/neb_transceiver.h"
#include "sim/service_keyboard.h"
#include "test_support.h"

namespace {

input_event Event(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}
input_event Press(uint16_t code) { return Event(EV_KEY, code, 1); }

// The bytes of events as the kernel delivers them: the platform's own record, whatever its size.
std::string Bytes(const std::vector<input_event>& events) {
  std::string bytes;
  for (const input_event& e : events) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
  return bytes;
}

// Standard error goes into a file for the object's lifetime, readable while threads write to it.
class StderrFile {
 public:
  explicit StderrFile(std::string path) : path_(std::move(path)) {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrFile() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  std::string Text() const { return Slurp(path_); }
  bool Shows(const char* text, int seconds = 10) const { return WaitForText(path_, text, seconds); }

 private:
  std::string path_;
  int saved_ = -1;
};

// Every terminal and shell command the keyboard runs notes its name in <root>/commands.
const std::pair<BoardCommand, const char*> kRecordedCommands[] = {
    {BoardCommand::EchoOff, "echo echo-off >> \"$VEXMOR_ROOT/commands\""},
    {BoardCommand::TerminalSane, "echo sane >> \"$VEXMOR_ROOT/commands\""},
    {BoardCommand::ClearTerminal, "echo clear >> \"$VEXMOR_ROOT/commands\""},
    {BoardCommand::RemoteShell, "echo shell >> \"$VEXMOR_ROOT/commands\""},
};

constexpr const char* kDevice = "/dev/input/by-id/usb-Test_Keyboard-event-kbd";

// The keyboard thread on a works record, reading a FIFO at the keyboard's place under a board
// root, on a clock of 10 ms per board second. The test holds the FIFO's writing end: what it
// writes is what the thread reads.
class ServiceKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockScale(0.01);
    LogOpen(true);
    for (const auto& [command, text] : kRecordedCommands) SetBoardCommandText(command, text);
    mkdir(root.Real("/tmp").c_str(), 0755);
    w->running = 1;
  }
  void TearDown() override {
    SetBoardClockScale(0.01);  // a thread left waiting on a manual clock sees the stop
    Stop();
    Unplug();
    SetBoardClockScale(1.0);
    LogOpen(false);
  }

  // Makes the device (when missing) and opens its writing end.
  void PlugIn() {
    std::filesystem::create_directories(root.Real("/dev/input/by-id"));
    std::string path = root.Real(kDevice);
    ASSERT_TRUE(mkfifo(path.c_str(), 0644) == 0 || errno == EEXIST);
    writer_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer_, 0);
  }
  void Unplug() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
  }
  void Start() {
    thread_ = std::thread([this] { keyb(w.get()); });
  }
  void Stop() {
    w->running = 0;
    if (thread_.joinable()) thread_.join();
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // True once the thread has taken in everything written so far.
  bool AllRead() {
    return WaitUntil(
        [this] {
          int pending = -1;
          return ioctl(writer_, FIONREAD, &pending) == 0 && pending == 0;
        },
        10000);
  }
  // True when the thread ends the run by itself (F12); it is stopped either way.
  bool EndsByItself() {
    bool ended = WaitUntil([this] { return w->running.load() == 0; }, 10000);
    Stop();
    return ended;
  }
  std::string Commands() { return root.ReadFile("/commands"); }
  std::string SettingsText() {
    std::vector<char> text(kSetupFileMax);
    size_t n = FormatSetup(w.get(), text.data(), text.size());
    return std::string(text.data(), n);
  }

  TempBoardRoot root;
  StderrFile err{root.Real("/stderr")};
  TestWorks w;
  int writer_ = -1;
  std::thread thread_;
};

// What a run of key events leaves behind, the run ending with F12.
struct KeyCase {
  const char* name;
  std::vector<input_event> events;
  bool settingsWritten;
  bool screenshot;
  bool remoteArmed;
  const char* commands;  // between "echo-off" at the take-over and "sane", "clear" of F12
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class ServiceKeyboardKeys : public ServiceKeyboard, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ServiceKeyboardKeys, OnlyThePressOfAServiceKeyActs) {
  const KeyCase& c = GetParam();
  w->fbScreen = fbOpenMemory();
  root.WriteFile("/opt/good", "");
  root.WriteFile("/opt/set/good", "");
  PlugIn();
  Start();
  std::vector<input_event> events = c.events;
  events.push_back(Press(KEY_F12));
  Send(Bytes(events));
  EXPECT_TRUE(EndsByItself());
  EXPECT_EQ(root.Exists("/opt/set/setup.txt"), c.settingsWritten);
  if (c.settingsWritten) {
    EXPECT_EQ(root.ReadFile("/opt/set/setup.txt"), SettingsText());
  }
  EXPECT_EQ(root.Exists("/tmp/screen.png"), c.screenshot);
  EXPECT_EQ((w->ServiceFlags.load() & kServiceRemoteArmed) != 0, c.remoteArmed);
  // The remote service shell removes the update markers first.
  EXPECT_EQ(root.Exists("/opt/good"), !c.remoteArmed);
  EXPECT_EQ(root.Exists("/opt/set/good"), !c.remoteArmed);
  EXPECT_EQ(Commands(), std::string("echo-off\n") + c.commands + "sane\nclear\n");
  std::string log = err.Text();
  EXPECT_NE(log.find("[info] Exited by KEY_F12"), std::string::npos) << log;
  fbRelease(w->fbScreen);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ServiceKeyboardKeys,
    ::testing::Values(
        KeyCase{"F11SavesTheSettings", {Press(KEY_F11)}, true, false, false, ""},
        KeyCase{"RepeatAndReleaseDoNothing",
                {Event(EV_KEY, KEY_F11, 2), Event(EV_KEY, KEY_F11, 0), Event(EV_KEY, KEY_F10, 2),
                 Event(EV_KEY, KEY_F10, 0), Event(EV_KEY, KEY_SYSRQ, 0), Event(EV_KEY, KEY_SYSRQ, 2)},
                false, false, false, ""},
        KeyCase{"OtherEventTypesDoNothing",
                {Event(EV_SYN, KEY_F11, 1), Event(EV_MSC, KEY_F11, 1), Event(EV_REL, KEY_F10, 1),
                 Event(EV_LED, KEY_SYSRQ, 1)},
                false, false, false, ""},
        KeyCase{"F5ToF9AndLettersDoNothing",
                {Press(KEY_F5), Press(KEY_F6), Press(KEY_F7), Press(KEY_F8), Press(KEY_F9), Press(KEY_A),
                 Press(KEY_Q), Press(KEY_S), Press(KEY_Z), Press(KEY_ENTER), Press(KEY_ESC)},
                false, false, false, ""},
        KeyCase{"F10LaunchesTheRemoteServiceShell", {Press(KEY_F10)}, false, false, true, "shell\n"},
        KeyCase{"PrintScreenTakesAScreenshot", {Press(KEY_SYSRQ)}, false, true, false, ""},
        KeyCase{"KeysInARow",
                {Press(KEY_SYSRQ), Event(EV_KEY, KEY_SYSRQ, 0), Press(KEY_F10), Event(EV_KEY, KEY_F10, 0),
                 Press(KEY_F11), Event(EV_KEY, KEY_F11, 0)},
                true, true, true, "shell\n"}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

// A read may bring a piece of an event: the piece waits for its rest, whatever the cut.
// F1..F4 drop and raise the CAT port's DTR and RTS lines through the board layer, which hands a
// pseudo-terminal's change to the simulated CAT port on its far end: F2 keys the transceiver by
// DTR, F1 releases it.
TEST_F(ServiceKeyboard, FunctionKeysSetTheCatPortsModemLines) {
  SetModemLineListener(SimModemLines);
  mkdir(root.Real("/dev").c_str(), 0755);
  NebTransceiverSim radio;
  NebCatPortSim cat(&radio);
  ASSERT_TRUE(cat.Start());
  ASSERT_TRUE(cat.LinkInto(root.Real("/dev/ttyUSB0")));
  w->catFD = OpenSerialDevice("/dev/ttyUSB0");
  ASSERT_GT(w->catFD.load(), 0);
  PlugIn();
  Start();
  Send(Bytes({Press(KEY_F2), Event(EV_KEY, KEY_F2, 0)}));
  EXPECT_TRUE(WaitUntil([&] { return cat.Dtr() && radio.Keyed(); }, 10000)) << "F2 raises DTR";
  Send(Bytes({Press(KEY_F4), Press(KEY_F3), Press(KEY_F1)}));
  EXPECT_TRUE(WaitUntil([&] { return !cat.Dtr() && !radio.Keyed(); }, 10000)) << "F1 drops it";
  ASSERT_TRUE(AllRead());
  Stop();
  std::string log = err.Text();
  for (int key = 1; key <= 4; ++key)
    EXPECT_NE(log.find("[info] Activated KEY_F" + std::to_string(key) + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("CAT port lines not changed"), std::string::npos) << log;
  SetModemLineListener(nullptr);
  int fd = w->catFD.exchange(0);
  if (fd > 0) close(fd);
}

TEST_F(ServiceKeyboard, EventsCutAnywhereAreJoinedBeforeTheyAct) {
  const size_t size = sizeof(input_event);
  std::string stream = Bytes({Press(KEY_A), Event(EV_KEY, KEY_F11, 0), Press(KEY_F11), Press(KEY_F12)});
  for (size_t piece : {size / 2, size_t{1}, size_t{7}, size + size / 3}) {
    SCOPED_TRACE(piece);
    unlink(root.Real("/opt/set/setup.txt").c_str());
    w->running = 1;
    PlugIn();
    Start();
    for (size_t at = 0; at < stream.size(); at += piece) {
      size_t end = std::min(stream.size(), at + piece);
      // Until the whole press of F11 is in, nothing is saved.
      if (at >= 2 * size && at < 3 * size) {
        EXPECT_FALSE(root.Exists("/opt/set/setup.txt"));
      }
      Send(stream.substr(at, end - at));
      ASSERT_TRUE(AllRead());
    }
    EXPECT_TRUE(EndsByItself());
    EXPECT_TRUE(root.Exists("/opt/set/setup.txt"));
    Unplug();
  }
}

// The end of the run, cleared by another thread, is seen while the thread waits for a key; the
// terminal is set sane again, and not cleared (that is F12's).
TEST_F(ServiceKeyboard, EndOfTheRunIsSeenWhileWaitingForAKey) {
  PlugIn();
  Start();
  Send(Bytes({Press(KEY_A)}));
  ASSERT_TRUE(AllRead());
  ASSERT_TRUE(err.Shows("Continuous keyboard loop started, please end using Control C\n"));
  Stop();
  EXPECT_EQ(Commands(), "echo-off\nsane\n");
  std::string log = err.Text();
  EXPECT_NE(log.find("keyb open..\n" + std::string(113, '*') + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] Keyboard function entered"), std::string::npos);
  EXPECT_NE(log.find("[info] Keyboard opened\nKeyboard opened\n"), std::string::npos);
  EXPECT_EQ(log.find("Exited by KEY_F12"), std::string::npos);
}

// Only a character device, as the kernel's event devices are, is taken over. A device that
// refuses is an error, logged with the system's reason (ENOTTY from the kernel; ENOSYS where
// qemu-user does not carry the request), and read all the same; a FIFO is no device and cannot
// be taken over: it is read without, and that is no error.
TEST_F(ServiceKeyboard, OnlyACharacterDeviceIsTakenOver) {
  std::filesystem::create_directories(root.Real("/dev/input/by-id"));
  const std::string path = root.Real(kDevice);
  int refusal = 0;
  {
    int probe = open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(ioctl(probe, EVIOCGRAB, 1), 0);
    refusal = errno;
    close(probe);
  }
  EXPECT_TRUE(refusal == ENOTTY || refusal == ENOSYS) << refusal;
  struct Case {
    const char* name;
    bool fifo;           // else a link to a character device that is no input device
    std::string shown;   // the line of the take-over
  };
  const Case cases[] = {
      {"a character device that refuses", false,
       "[error] Cannot grab " + path + ", error " + std::to_string(refusal) + " -"},
      {"a FIFO", true, "[info] Keyboard " + path + " is no input device: read without taking it over\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w->running = 1;
    if (c.fifo) {
      PlugIn();
    } else {
      ASSERT_EQ(symlink("/dev/null", path.c_str()), 0) << strerror(errno);
    }
    Start();
    ASSERT_TRUE(err.Shows("Continuous keyboard loop started")) << err.Text();
    Stop();
    Unplug();
    unlink(path.c_str());
    std::string log = err.Text();
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
    EXPECT_EQ(log.find(c.fifo ? "Cannot grab" : "is no input device"), std::string::npos) << log;
    ASSERT_EQ(truncate(root.Real("/stderr").c_str(), 0), 0);
  }
}

// F1..F4 are logged; the CAT port's lines are touched only when the port is open (catFD > 0).
// A pseudo-terminal has no modem lines, so that the attempt shows as a logged failure.
TEST_F(ServiceKeyboard, CatLineKeysTouchOnlyAnOpenCatPort) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct Case {
    int catFD;
    bool touched;
  };
  for (Case c : {Case{0, false}, Case{-1, false}, Case{slave, true}}) {
    SCOPED_TRACE(c.catFD);
    w->running = 1;
    w->catFD = c.catFD;
    PlugIn();
    Start();
    Send(Bytes({Press(KEY_F1), Press(KEY_F2), Press(KEY_F3), Press(KEY_F4), Press(KEY_F12)}));
    EXPECT_TRUE(EndsByItself());
    Unplug();
    std::string log = err.Text();
    for (int key = 1; key <= 4; ++key) {
      std::string text = "Activated KEY_F" + std::to_string(key);
      EXPECT_NE(log.find(text + "\n[info] " + text + "\n"), std::string::npos) << log;
    }
    size_t failures = 0;
    for (size_t at = log.find("CAT port lines not changed"); at != std::string::npos;
         at = log.find("CAT port lines not changed", at + 1))
      ++failures;
    EXPECT_EQ(failures, c.touched ? 4u : 0u) << log;
    ASSERT_EQ(truncate(root.Real("/stderr").c_str(), 0), 0);
  }
  close(master);
  close(slave);
}

// The screenshot is a PNG of what the panel shows (the screen frame, not the frame being drawn).
TEST_F(ServiceKeyboard, ScreenshotIsAPngOfThePanel) {
  FrameBuffer* fb = fbOpenMemory();
  w->fbScreen = fb;
  auto shown = [](uint32_t x, uint32_t y, int part) {
    return static_cast<uint8_t>(part == 0 ? x : part == 1 ? y : x * 7 + y * 3);
  };
  for (uint32_t y = 0; y < fb->height; ++y) {
    for (uint32_t x = 0; x < fb->width; ++x) {
      uint8_t* p = fb->screen + y * fb->lineSize + x * fb->pixelSize;
      p[0] = shown(x, y, 2);  // blue, green, red, filler
      p[1] = shown(x, y, 1);
      p[2] = shown(x, y, 0);
      p[3] = 0;
    }
  }
  memset(fb->draw, 0x55, fb->memSize);
  PlugIn();
  Start();
  Send(Bytes({Press(KEY_SYSRQ), Press(KEY_F12)}));
  EXPECT_TRUE(EndsByItself());

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, root.Real("/tmp/screen.png").c_str())) << image.message;
  EXPECT_EQ(image.width, fb->width);
  EXPECT_EQ(image.height, fb->height);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  int wrong = 0;
  for (uint32_t y = 0; y < image.height && wrong < 5; ++y)
    for (uint32_t x = 0; x < image.width && wrong < 5; ++x)
      for (int part = 0; part < 3; ++part)
        if (rgb[(y * image.width + x) * 3 + part] != shown(x, y, part)) {
          ADD_FAILURE() << "pixel " << x << "," << y << " colour " << part;
          ++wrong;
        }
  std::string log = err.Text();
  EXPECT_NE(log.find("launching screenshot\n[info] launching screenshot\n[info] launched screenshot\n"
                     "launched screenshot\n"),
            std::string::npos)
      << log;
  fbRelease(fb);
}

// A keyboard plugged in after start is found within the 20 s of the search's pause; unplugged,
// it sends the thread back to the search, which finds it again when it comes back. Board time is
// stepped by hand.
TEST_F(ServiceKeyboard, KeyboardPluggedInLaterIsFoundWithinTheSearchPause) {
  SetBoardClockManual(true);
  Start();
  ASSERT_TRUE(err.Shows("[info] Keyboard function entered"));
  ASSERT_TRUE(WaitUntil([] { return BoardClockSleepers() == 1; }, 10000));
  PlugIn();
  Send(Bytes({Press(KEY_F11)}));
  AdvanceBoardClock(kKeyboardSearchSeconds * 1000000LL);
  EXPECT_TRUE(WaitUntil([this] { return root.Exists("/opt/set/setup.txt"); }, 10000)) << err.Text();

  // Unplugged: the reader sees the end of the device and goes back to the search.
  Unplug();
  ASSERT_TRUE(err.Shows(("[error] Keyboard " + root.Real(kDevice) + " gone").c_str())) << err.Text();
  ASSERT_TRUE(WaitUntil([] { return BoardClockSleepers() == 1; }, 10000));
  unlink(root.Real("/opt/set/setup.txt").c_str());
  PlugIn();
  Send(Bytes({Press(KEY_F11)}));
  AdvanceBoardClock(kKeyboardSearchSeconds * 1000000LL);
  EXPECT_TRUE(WaitUntil([this] { return root.Exists("/opt/set/setup.txt"); }, 10000)) << err.Text();
  SetBoardClockScale(0.01);  // so that the thread's wait on the device ends and it sees the stop
  Stop();
  std::string log = err.Text();
  size_t second = log.find("[info] Keyboard opened", log.find("[info] Keyboard opened") + 1);
  EXPECT_NE(second, std::string::npos) << log;
}

// The names the simulated keyboard's console takes.
TEST(SimServiceKeyboard, KeyNames) {
  struct Case {
    const char* name;
    int code;
  };
  for (Case c : {Case{"F1", KEY_F1}, Case{"f4", KEY_F4}, Case{"F9", KEY_F9}, Case{"F10", KEY_F10},
                 Case{"F12", KEY_F12}, Case{"SYSRQ", KEY_SYSRQ}, Case{"print", KEY_SYSRQ}, Case{"a", KEY_A},
                 Case{"Q", KEY_Q}, Case{"M", KEY_M}, Case{"z", KEY_Z}, Case{"F0", -1}, Case{"F13", -1},
                 Case{"F01", -1}, Case{"F1x", -1}, Case{"F", KEY_F}, Case{"", -1}, Case{"AB", -1}, Case{"1", -1},
                 Case{"ESC", -1}})
    EXPECT_EQ(ServiceKeyCode(c.name), c.code) << c.name;
}

// A stroke is the press and a sync report, then the release and a sync report, as the kernel
// delivers them, in the platform's own event records with their time stamps.
TEST(SimServiceKeyboard, AStrokeIsPressAndReleaseWithTimeStamps) {
  TempBoardRoot root;
  SetBoardClockScale(0.01);
  ServiceKeyboardSim keyboard;
  ASSERT_TRUE(keyboard.Start()) << strerror(errno);
  EXPECT_EQ(keyboard.DevicePath(), root.Real("/dev/input/by-id/usb-vexmor-sim_Service_Keyboard-event-kbd"));
  int reader = open(keyboard.DevicePath().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(keyboard.Command("kbd f11"), "kbd f11\n");
  input_event events[5];
  ASSERT_EQ(read(reader, events, sizeof events), static_cast<ssize_t>(4 * sizeof(input_event)));
  struct Expected {
    uint16_t type, code;
    int32_t value;
  };
  const Expected expected[4] = {{EV_KEY, KEY_F11, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_F11, 0}, {EV_SYN, SYN_REPORT, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].type, expected[i].type) << i;
    EXPECT_EQ(events[i].code, expected[i].code) << i;
    EXPECT_EQ(events[i].value, expected[i].value) << i;
  }
  auto stamp = [](const input_event& e) { return e.input_event_sec * 1000000LL + e.input_event_usec; };
  EXPECT_GT(stamp(events[0]), 0);
  EXPECT_EQ(stamp(events[1]), stamp(events[0]));
  EXPECT_GT(stamp(events[2]), stamp(events[0]));  // the key stayed down for a while
  EXPECT_EQ(stamp(events[3]), stamp(events[2]));

  for (const char* wrong : {"kbd", "kbd F13", "kbd F1 F2", "kbd enter"})
    EXPECT_EQ(keyboard.Command(wrong).rfind("error: ", 0), 0u) << wrong;
  keyboard.Stop();
  EXPECT_EQ(keyboard.Command("kbd F1").rfind("error: ", 0), 0u);
  close(reader);
  SetBoardClockScale(1.0);
}

// vexmor-sim as a user runs it: the screenshot key writes the panel's picture, and F12 typed on
// the console ends the program cleanly.
TEST(SimServiceKeyboard, KbdF12EndsTheSimulatedBoardCleanly) {
  TempBoardRoot root(false);
  std::string errPath = root.path() + ".err";
  int input = -1;
  pid_t pid = Spawn({VEXMOR_SIM_BIN, "--root", root.path(), "--clock-scale", "0.05"}, errPath, &input);
  ASSERT_GT(pid, 0);
  auto type = [&](const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  bool reading = WaitForText(errPath, "Continuous keyboard loop started", 60);
  if (reading) {
    type("kbd SYSRQ");
    EXPECT_TRUE(WaitForText(errPath, "launched screenshot\n", 30)) << Slurp(errPath);
    type("kbd F12");
  }
  int ws = 0;
  bool ended = WaitUntil([&] { return waitpid(pid, &ws, WNOHANG) == pid; }, 60000);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &ws, 0);
  }
  close(input);
  std::string log = Slurp(errPath);
  unlink(errPath.c_str());
  ASSERT_TRUE(reading) << log;
  ASSERT_TRUE(ended) << log;
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
  for (const char* text : {"[info] Exited by KEY_F12", "[info] Communicator joined Key end", "Closed!\n"})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  // The simulated keyboard is read without a take-over, and without an error about it.
  EXPECT_NE(log.find("is no input device: read without taking it over"), std::string::npos) << log;
  for (const std::string& line : SplitLines(log)) {
    if (line.rfind("[error] ", 0) != 0) continue;
    EXPECT_EQ(line.find("Cannot grab"), std::string::npos) << line;
    EXPECT_EQ(line.find("event-kbd"), std::string::npos) << line;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, root.Real("/tmp/screen.png").c_str())) << image.message;
  EXPECT_EQ(image.width, kPanelWidth);
  EXPECT_EQ(image.height, kPanelHeight);
  png_image_free(&image);
}

}  // namespace
