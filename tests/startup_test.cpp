// Start-up and shutdown: which threads start for which settings, the power micro mailbox, the local/remote decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/amp_decoder.h"
#include "amplifier/error_list.h"
#include "amplifier/link_commands.h"
#include "amplifier/tuner_hooks.h"
#include "core/controller.h"
#include "record/globals.h"
#include "record/setup.h"
#include "core/splash.h"
#include "threads/threads.h"
#include "threads/tiny_mailbox.h"
#include "display/fb_graph.h"
#include "display/png_image.h"
#include "display/ttf.h"
#include "panel/labels.h"
#include "panel/service_actions.h"
#include "platform/board_clock.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "sim/board_root_setup.h"
#include "test_support.h"
#include "record/transceiver_params.h"

namespace {

constexpr int kThreadCount = static_cast<int>(ThreadId::Count);

// The board clock of the start-up runs: the ~15 s of start-up waits take about 0.3 real s, and
// the mailbox's 2 s still last 40 real ms, ample for a stand-in button thread on a busy machine.
constexpr double kStartupClockScale = 0.02;

// Restores the real-time clock whatever the test did.
struct RealClockAfter {
  ~RealClockAfter() { SetBoardClockScale(1.0); }
};

// What the stand-in threads saw.
struct Recorder {
  std::atomic<int> started[kThreadCount];
  std::atomic<int> finished[kThreadCount];
  std::mutex mutex;
  std::vector<int> mailbox;  // commands taken from the power micro mailbox, in order
  std::atomic<int> tinyVersion{9};
  std::atomic<int> tinyStatus{0};
  std::atomic<bool> emptyMailbox{true};
} g_rec;

void ResetRecorder() {
  for (int i = 0; i < kThreadCount; ++i) {
    g_rec.started[i] = 0;
    g_rec.finished[i] = 0;
  }
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  g_rec.mailbox.clear();
  g_rec.emptyMailbox = true;
}

std::vector<int> Mailbox() {
  std::lock_guard<std::mutex> lock(g_rec.mutex);
  return g_rec.mailbox;
}

// Takes mailbox commands as the button thread does, until told to stop.
void EmptyMailbox(Works* w) {
  uint8_t cmd = w->TinyMailbox.load();
  if (cmd == 0 || !g_rec.emptyMailbox) return;
  {
    std::lock_guard<std::mutex> lock(g_rec.mutex);
    g_rec.mailbox.push_back(cmd);
  }
  w->TinyMailbox = 0;
}

template <ThreadId Id>
void* FakeThread(void* arg) {
  auto* w = static_cast<Works*>(arg);
  if (Id == ThreadId::GPIO) {
    w->TinyVersion = static_cast<uint8_t>(g_rec.tinyVersion.load());
    w->TinyStatus = static_cast<uint8_t>(g_rec.tinyStatus.load());
  }
  g_rec.started[static_cast<int>(Id)]++;
  while (w->running.load() != 0) {
    // The button thread scans every 2 ms; the others only look at running.
    if (Id == ThreadId::GPIO) EmptyMailbox(w);
    BoardSleepMs(Id == ThreadId::GPIO ? 2 : 10);
  }
  g_rec.finished[static_cast<int>(Id)]++;
  return nullptr;
}

template <int... I>
void InstallFakes(std::integer_sequence<int, I...>) {
  (SetThreadFunction(static_cast<ThreadId>(I), FakeThread<static_cast<ThreadId>(I)>), ...);
}

void RestoreThreadFunctions() {
  for (int i = 0; i < kThreadCount; ++i) SetThreadFunction(static_cast<ThreadId>(i), nullptr);
  SetThreadFunction(ThreadId::Load, LoadThread);
}

int Started(ThreadId id) { return g_rec.started[static_cast<int>(id)]; }
int Finished(ThreadId id) { return g_rec.finished[static_cast<int>(id)]; }

// Runs the whole controller with stand-in threads on a board root holding settingsFile, until
// start-up is complete; then clears running and returns the log of the run. A watcher, when
// given, is called every 2 ms from the start until the controller has released its screen; the
// board clock then runs at stoppingScale from the end of the run on (0: as during start-up), so
// that a watcher on a busy machine still sees the 2 s of the closing message.
using Watcher = std::function<void(Works*)>;
std::string RunControllerOnce(TempBoardRoot& root, const std::string& settingsFile, const Watcher& watch = nullptr,
                              double stoppingScale = 0, double scale = kStartupClockScale) {
  root.WriteFile(kSetupPath, settingsFile);
  ResetRecorder();
  InstallFakes(std::make_integer_sequence<int, kThreadCount>{});
  SetThreadFunction(ThreadId::Load, LoadThread);  // the real splash countdown
  RealClockAfter restore;
  SetBoardClockScale(scale);
  LogOpen(true);
  testing::internal::CaptureStderr();
  auto works = std::make_unique<Works>();
  std::thread controller([&] { RunController(works.get()); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (works->startupComplete.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    if (watch) watch(works.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The threads run a while.
  for (int64_t end = BoardNowMs() + 1000; BoardNowMs() < end;) {
    if (watch) watch(works.get());
    BoardSleepMs(2);
  }
  if (stoppingScale > 0) SetBoardClockScale(stoppingScale);
  works->running = 0;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (watch && !done.load()) {
      watch(works.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  controller.join();
  done = true;
  watcher.join();
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  RestoreThreadFunctions();
  return log;
}

std::string WithSettings(std::initializer_list<std::pair<const char*, const char*>> values) {
  std::string file;
  for (auto& [key, value] : values) file += std::string(key) + ": " + value + "\n";
  return file;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::vector<int> WithoutSplashCommand(std::vector<int> commands) {
  commands.erase(std::remove(commands.begin(), commands.end(), 0xB5), commands.end());
  return commands;
}

}  // namespace

TEST(Startup, DefaultSettingsStartTheLocalThreadsAndJoinThemAll) {
  TempBoardRoot root;
  std::string log = RunControllerOnce(root, "");
  // Without a bank file the interface is the EXT IO link, which switches the serial CAT link off.
  for (ThreadId id : {ThreadId::GPIO, ThreadId::Linear, ThreadId::LANInfo, ThreadId::AggFW, ThreadId::Keyb,
                      ThreadId::Wsocket, ThreadId::Serial, ThreadId::Timer}) {
    EXPECT_EQ(Started(id), 1) << static_cast<int>(id);
    EXPECT_EQ(Finished(id), 1) << static_cast<int>(id);
  }
  for (ThreadId id : {ThreadId::Scrivi, ThreadId::Leggi, ThreadId::Cat, ThreadId::NEBRead, ThreadId::CW,
                      ThreadId::CatSerial})
    EXPECT_EQ(Started(id), 0) << static_cast<int>(id);
  EXPECT_TRUE(Contains(log, "VEXMOR version 01.054"));
  EXPECT_TRUE(Contains(log, ">>>>>>>>>> SOCKET SERVER start\n"));
  EXPECT_TRUE(Contains(log, "Time Loading ...10..\n"));
  EXPECT_TRUE(Contains(log, "Communicator joined Linear end"));
  EXPECT_TRUE(Contains(log, "Communicator joined GPIO end"));
  EXPECT_TRUE(Contains(log, "Close..\n"));
  EXPECT_TRUE(Contains(log, "Closed!\n"));
  // The missing settings file was created from the defaults.
  EXPECT_TRUE(root.Exists(kSetupPath));
}

TEST(Startup, SwitchedOffLinkIsNeitherStartedNorJoined) {
  TempBoardRoot root;
  std::string log = RunControllerOnce(root, WithSettings({{"EnableLinear", "0"}, {"WebSocket", "0"}}));
  EXPECT_EQ(Started(ThreadId::Linear), 0);
  EXPECT_EQ(Started(ThreadId::Wsocket), 0);
  EXPECT_FALSE(Contains(log, "Communicator joined Linear end"));
  EXPECT_FALSE(Contains(log, "Communicator joined Wsocket end"));
  EXPECT_TRUE(Contains(log, "Communicator joined Time end"));
}

TEST(Startup, ButtonThreadIsJoinedWithoutTheSupervisor) {
  TempBoardRoot root;
  std::string log = RunControllerOnce(root, WithSettings({{"EnableGPIO", "1"}, {"EnableTime", "0"}}));
  EXPECT_EQ(Started(ThreadId::Timer), 0);
  EXPECT_EQ(Finished(ThreadId::GPIO), 1);
  EXPECT_TRUE(Contains(log, "Communicator joined GPIO end"));
  EXPECT_FALSE(Contains(log, "Communicator joined Time end"));
}

struct RemoteCase {
  const char* name;
  const char* localRemote;
  int tinyVersion;
  int tinyStatus;
  std::vector<int> commands;  // mailbox commands after start-up, without the splash's 0xB5
};

void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name; }

class StartupLocalRemote : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(StartupLocalRemote, PowerMicroGetsTheModeCommandOnlyWhenNeeded) {
  TempBoardRoot root;
  g_rec.tinyVersion = GetParam().tinyVersion;
  g_rec.tinyStatus = GetParam().tinyStatus;
  RunControllerOnce(root, WithSettings({{"LocalRemote", GetParam().localRemote}}));
  EXPECT_EQ(WithoutSplashCommand(Mailbox()), GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupLocalRemote,
    ::testing::Values(RemoteCase{"RemoteAlreadySet", "1", 9, 1, {0xC5, 0xC5}},
                      RemoteCase{"RemoteNewFirmwareNotSet", "1", 9, 0, {0xC5, 0xC5, 0x95, 0x95}},
                      RemoteCase{"RemoteOldFirmwareAlways", "1", 5, 1, {0xC5, 0xC5, 0x95, 0x95}},
                      RemoteCase{"LocalWhileRemoteSet", "0", 9, 1, {0xC5, 0xC5, 0xA5, 0xA5}},
                      RemoteCase{"LocalAlreadyLocal", "0", 9, 0, {0xC5, 0xC5}},
                      RemoteCase{"LocalOldFirmwareAlways", "0", 7, 0, {0xC5, 0xC5, 0xA5, 0xA5}}),
    [](const ::testing::TestParamInfo<RemoteCase>& p) { return p.param.name; });

// The start-up attaches the tuner to the amplifier link: the tune value commands carry the
// tuner's word, and a status reply during a tuning runs the tuner's step (which puts a tuning
// that has already ended back to rest).
TEST(Startup, AttachesTheTunerToTheLink) {
  AttachTuner(nullptr, nullptr);  // a process in which nothing has attached it yet
  TempBoardRoot root;
  RunControllerOnce(root, "");
  auto w = std::make_unique<Works>();
  char text[32];
  BuildLinearCommand(w.get(), kCmdTunerDefault, text, sizeof text);
  EXPECT_STREQ(text, "MT100800000;");
  w->tuneRun = 2;  // ended
  w->tuneState = 1;
  const std::string status = std::string("ST00") + std::string(16, '0') + "20472047" + "00" + "0" + "00000;";
  LastCmdSent(w.get(), 'S', 'T', kCmdStatus);
  DecodeCatCmd(w.get(), status.c_str(), static_cast<int>(status.size()));
  EXPECT_EQ(w->tuneState, 0);
}

TEST(Startup, RemoteStartTurnsOnTheRemoteThreadsAndSavesThem) {
  TempBoardRoot root;
  std::string log = RunControllerOnce(root, WithSettings({{"LocalRemote", "1"}}));
  for (ThreadId id : {ThreadId::Scrivi, ThreadId::Leggi, ThreadId::Cat, ThreadId::NEBRead, ThreadId::CW})
    EXPECT_EQ(Started(id), 1) << static_cast<int>(id);
  EXPECT_TRUE(Contains(log, ">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n"));
  std::string file = root.ReadFile(kSetupPath);
  for (const char* line : {"EnableWrite: 1\n", "EnableRead: 1\n", "EnableCAT: 1\n", "EnableFFT: 1\n"})
    EXPECT_TRUE(Contains(file, line)) << line;
}

// ---- the mailbox on its own ----

class MailboxTest : public ::testing::Test {
 protected:
  void TearDown() override { thrGPIO.started = false; }
  TestWorks w;
};

TEST_F(MailboxTest, WithoutButtonThreadTheCommandIsSkippedAtOnce) {
  thrGPIO.started = false;
  EXPECT_FALSE(CmandoTinyconAttesaStato(w.get(), 0xC5));
  EXPECT_EQ(w->TinyMailbox, 0);
}

TEST_F(MailboxTest, EveryCommandGoesOutTwice) {
  thrGPIO.started = true;  // the stand-in below plays the button thread
  ResetRecorder();
  std::atomic<bool> stop{false};
  std::thread button([&] {
    while (!stop) {
      EmptyMailbox(w.get());
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  EXPECT_TRUE(CmandoTinyconAttesaStato(w.get(), 0x95));
  stop = true;
  button.join();
  EXPECT_EQ(Mailbox(), (std::vector<int>{0x95, 0x95}));
}

TEST_F(MailboxTest, StuckButtonThreadEndsTheWaitAndWithdrawsTheCommand) {
  RealClockAfter restore;
  SetBoardClockScale(kStartupClockScale);
  thrGPIO.started = true;  // started, but nothing ever empties the mailbox
  int64_t start = BoardNowMs();
  EXPECT_FALSE(CmandoTinyconAttesaStato(w.get(), 0xA5));
  EXPECT_GE(BoardNowMs() - start, kMailboxWaitMs);
  EXPECT_EQ(w->TinyMailbox, 0);
}

TEST_F(MailboxTest, SplashPostsItsCommandWhenTheCountShowsFive) {
  thrGPIO.started = true;
  ResetRecorder();
  RealClockAfter restore;
  SetBoardClockScale(kStartupClockScale);
  std::atomic<bool> stop{false};
  std::thread button([&] {
    while (!stop) {
      EmptyMailbox(w.get());
      BoardSleepMs(2);
    }
  });
  waitNEB = 10;
  startInitThread = 1;
  LogOpen(false);
  testing::internal::CaptureStderr();
  std::thread splash([&] { LoadThread(w.get()); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Mailbox().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  startInitThread = 0;
  splash.join();
  stop = true;
  button.join();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Mailbox(), (std::vector<int>{0xB5, 0xB5}));
  // The command goes out after the line of 6 and before the line of 5.
  size_t six = log.find("Time Loading ... 6..\n");
  size_t five = log.find("Time Loading ... 5..\n");
  size_t sent = log.find("CmandoTinyconAttesaStato stato");
  ASSERT_NE(six, std::string::npos);
  ASSERT_NE(five, std::string::npos);
  EXPECT_LT(six, sent);
  EXPECT_LT(sent, five);
}

// ---- remote stop and the transceiver's frequency at start ----

TEST(RemoteStop, TheRemoteThreadsWarningsEndWithRemoteOperation) {
  struct Case {
    std::vector<int> before;
    std::vector<int> after;
    int protFlags;  // after
  };
  // The audio read and write warnings, the remote USB and CAT warnings and the missing audio go;
  // the reset-key flag stays only while a listed warning still needs the key.
  const Case cases[] = {
      {{kErrAudioRead, kErrHighSwr, kErrAudioWrite, kErrRemoteUsb, kErrRemoteCat, kErrAudioMissing},
       {kErrHighSwr},
       0x01},
      {{kErrComm, kErrAudioRead, kErrHighSwr, kErrAudioWrite, kErrRemoteUsb, kErrRemoteCat, kErrAudioMissing,
        kErrExtIoOpen},
       {kErrComm, kErrHighSwr, kErrExtIoOpen},
       0x05},
      {{kErrRemoteUsb, kErrRemoteCat}, {}, 0x00},
      {{kErrNebExtIo}, {kErrNebExtIo}, 0x04},
  };
  for (const Case& c : cases) {
    TempBoardRoot root;
    TestWorks w;
    InitErrorTable(w.get());
    w->errorFlags = 0;
    LogOpen(false);
    testing::internal::CaptureStderr();
    for (int code : c.before) AddErrore(w.get(), code);
    RealClockAfter restore;
    SetBoardClockScale(kStartupClockScale);
    ExitThreadRemote(w.get());
    std::string log = testing::internal::GetCapturedStderr();
    int32_t codes[kErrorCodes];
    int n = CopyErrorList(w.get(), codes);
    EXPECT_EQ(std::vector<int>(codes, codes + n), c.after) << c.before.size();
    EXPECT_EQ(static_cast<int>(w->protFlags.load()), c.protFlags) << c.before.size();
    EXPECT_TRUE(Contains(log, ">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n"));
    EXPECT_TRUE(Contains(root.ReadFile(kSetupPath), "EnableFFT: 0\n"));
  }
}

namespace {

std::atomic<int32_t> g_blockFreq{0};

// The amplifier link's stand-in also plays a transceiver whose parameter block already holds a
// frequency when start-up reads it.
void* LinkWithTransceiverBlock(void* arg) {
  auto* w = static_cast<Works*>(arg);
  pthread_mutex_lock(w->serMutPtr);
  w->rxParams->freq = g_blockFreq.load();
  pthread_mutex_unlock(w->serMutPtr);
  return FakeThread<ThreadId::Linear>(arg);
}

}  // namespace

TEST(Startup, OperatingFrequencyIsTakenFromTheTransceiverBlock) {
  struct Case {
    int32_t blockFreq;
    int32_t freqHz;
  };
  // Without a frequency in the block the default operating frequency stands.
  for (Case c : {Case{7074000, 7074000}, Case{0, 14070000}}) {
    TempBoardRoot root;
    root.WriteFile(kSetupPath, "");
    ResetRecorder();
    InstallFakes(std::make_integer_sequence<int, kThreadCount>{});
    SetThreadFunction(ThreadId::Load, LoadThread);
    g_blockFreq = c.blockFreq;
    SetThreadFunction(ThreadId::Linear, LinkWithTransceiverBlock);
    RealClockAfter restore;
    SetBoardClockScale(kStartupClockScale);
    LogOpen(false);
    testing::internal::CaptureStderr();
    auto works = std::make_unique<Works>();
    std::thread controller([&] { RunController(works.get()); });
    EXPECT_TRUE(WaitUntil([&] { return works->startupComplete.load() != 0; }, 20000));
    int32_t freq = works->freqHz.load();
    works->running = 0;
    controller.join();
    testing::internal::GetCapturedStderr();
    RestoreThreadFunctions();
    EXPECT_EQ(Started(ThreadId::Linear), 1);
    EXPECT_EQ(freq, c.freqHz) << c.blockFreq;
  }
}

// What the panel shows along the run: the splash count over the start picture, the status page
// once start-up is through, and the closing message over the start picture at the end; each
// frame exactly as the pictures and the texts draw it.
TEST(Startup, PanelShowsTheSplashTheStatusPageAndTheClosingMessage) {
  TempBoardRoot root;
  SetPictureDirectory(VEXMOR_PICTURE_DIR);
  // The expected frames, drawn with the same picture loader and text renderer.
  std::vector<std::vector<uint8_t>> splash;
  std::vector<uint8_t> statusPage, closing;
  {
    std::string message;
    ASSERT_TRUE(PrepareBoardRoot(&message)) << message;  // the fonts, linked into the board root
    Works expected{};
    FrameBuffer* fb = fbOpenMemory();
    expected.fbScreen = fb;
    LoadFonts();
    DrawGuard guard;
    auto frame = [&](const char* picture, const char* text, int x) {
      snprintf(expected.ImageName, sizeof expected.ImageName, "%s", picture);
      getPng(&expected, 1);
      fbSetBack(fb);
      if (text != nullptr) putString(9, x, 400, text, 250, 250, 250, fb);
      return std::vector<uint8_t>(fb->draw, fb->draw + fb->memSize);
    };
    for (int count = 10; count >= 0; --count) {
      char text[32];
      snprintf(text, sizeof text, "Loading ...%2d", count);
      splash.push_back(frame("start", text, 300));
    }
    // Too wide to start at column 330, the message ends 10 columns before the panel's edge.
    const char* closingText = "Error! Close Program! Restart hw.";
    int width = getStringSpace(9, closingText);
    ASSERT_GT(330 + width, 790);
    closing = frame("start", closingText, 790 - width);
    fbRelease(fb);
    TTFReleaseAll();
  }
  // The status page: "statusB" with the buttons drawn over it from the state start-up leaves,
  // drawn into a frame of the test's own the first time start-up has completed.
  FrameBuffer* statusFb = fbOpenMemory();
  auto drawStatusPage = [&](Works* w) {
    Works background{};
    background.fbScreen = statusFb;
    snprintf(background.ImageName, sizeof background.ImageName, "statusB");
    getPng(&background, 1);
    fbSetBack(statusFb);
    FrameBuffer* own = w->fbScreen;
    w->fbScreen = statusFb;
    TransceiverParams none{};
    LoadButtons(w, &none);
    w->fbScreen = own;
    statusPage.assign(statusFb->draw, statusFb->draw + statusFb->memSize);
  };
  std::atomic<int> splashSeen{0}, statusSeen{0}, closingSeen{0}, otherWhileStopping{0};
  // A board second of 100 real ms: each splash count and the status page stay long enough for
  // the watcher to see them on a busy machine.
  RunControllerOnce(root, WithSettings({{"EnableKeyb", "0"}}), [&](Works* w) {
    DrawGuard guard;
    const FrameBuffer* fb = w->fbScreen;
    if (fb == nullptr || fb->memSize != closing.size()) return;
    auto shows = [&](const std::vector<uint8_t>& f) { return memcmp(fb->screen, f.data(), f.size()) == 0; };
    if (w->running.load() == 0) {
      if (shows(closing))
        ++closingSeen;
      else if (!shows(statusPage))
        ++otherWhileStopping;
    } else if (w->startupComplete.load() != 0) {
      if (statusPage.empty()) drawStatusPage(w);
      if (shows(statusPage)) ++statusSeen;
    } else {
      for (const auto& f : splash)
        if (shows(f)) ++splashSeen;
    }
  }, 0.25, 0.1);
  SetPictureDirectory("");
  fbRelease(statusFb);
  EXPECT_GT(splashSeen, 0);
  EXPECT_GT(statusSeen, 0);
  EXPECT_GT(closingSeen, 0);
  EXPECT_EQ(otherWhileStopping, 0);
}
