// The supervisor loop's decisions pass by pass, and the update markers' removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "core/probe_thread.h"
#include "core/supervisor.h"
#include "record/update_markers.h"
#include "panel/screen_saver.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "remote/status_text.h"
#include "remote_peer.h"
#include "sim/board_probes.h"
#include "system/system_probes.h"
#include "test_support.h"
#include "tuner/band_plan.h"

namespace {

// Restores the real-time clock whatever the test did.
struct RealClockAfter {
  ~RealClockAfter() { SetBoardClockScale(1.0); }
};

// Board commands that record themselves in <root>/commands before doing what the stand-ins do.
void RecordRemounts() {
  SetBoardCommandText(BoardCommand::RemountRootRw, "echo root-rw >> \"$VEXMOR_ROOT/commands\"");
  SetBoardCommandText(BoardCommand::RemountRootRo, "echo root-ro >> \"$VEXMOR_ROOT/commands\"");
  SetBoardCommandText(BoardCommand::RemountSettingsRw, "echo set-rw >> \"$VEXMOR_ROOT/commands\"");
  SetBoardCommandText(BoardCommand::RemountSettingsRo, "echo set-ro >> \"$VEXMOR_ROOT/commands\"");
}

}  // namespace

TEST(UpdateMarkers, RootIsRemountedOnlyWhenItsMarkerExists) {
  struct Case {
    bool good, setGood;
    const char* commands;
  };
  for (const Case& c : {Case{true, true, "root-rw\nroot-ro\nset-rw\nset-ro\n"}, Case{false, true, "set-rw\nset-ro\n"},
                        Case{false, false, "set-rw\nset-ro\n"}, Case{true, false, "root-rw\nroot-ro\nset-rw\nset-ro\n"}}) {
    TempBoardRoot root;
    RecordRemounts();
    if (c.good) root.WriteFile("/opt/good", "");
    if (c.setGood) root.WriteFile("/opt/set/good", "");
    EXPECT_EQ(DeleteLastGoodLink(), 0);
    EXPECT_FALSE(root.Exists("/opt/good"));
    EXPECT_FALSE(root.Exists("/opt/set/good"));
    EXPECT_EQ(root.ReadFile("/commands"), c.commands) << c.good << c.setGood;
    UseBoardCommands();
  }
}

TEST(UpdateMarkers, FailedRootRemountLeavesEverythingForTheNextRun) {
  TempBoardRoot root;
  RecordRemounts();
  SetBoardCommandText(BoardCommand::RemountRootRw, "echo root-rw >> \"$VEXMOR_ROOT/commands\"; exit 32");
  root.WriteFile("/opt/good", "");
  root.WriteFile("/opt/set/good", "");
  EXPECT_EQ(DeleteLastGoodLink(), 32);
  EXPECT_TRUE(root.Exists("/opt/good"));
  EXPECT_TRUE(root.Exists("/opt/set/good"));
  EXPECT_EQ(root.ReadFile("/commands"), "root-rw\n");
  UseBoardCommands();
}

// On a manual board clock: the markers are all there 29.9 board seconds after the thread starts;
// at 30 s /opt/good goes, and /opt/set/good 10 ms later. The clock is moved only while the thread
// waits, so that each step ends in one known wait.
TEST(UpdateMarkers, MarkersGoThirtySecondsAfterTheThreadStarts) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/good", "");
  root.WriteFile("/opt/set/good", "");
  RealClockAfter restore;
  SetBoardClockManual(true);
  auto waiting = [] { return BoardClockSleepers() == 1; };
  auto realPause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  testing::internal::CaptureStderr();
  std::thread markers([&] { AggFWThread(w.get()); });
  EXPECT_TRUE(WaitUntil(waiting, 5000));
  AdvanceBoardClock(29'900'000);
  realPause();
  EXPECT_TRUE(WaitUntil(waiting, 5000));
  EXPECT_TRUE(root.Exists("/opt/good"));
  EXPECT_TRUE(root.Exists("/opt/set/good"));
  AdvanceBoardClock(100'000);  // 30 s: the root marker goes, then the removal waits 10 ms
  EXPECT_TRUE(WaitUntil([&] { return !root.Exists("/opt/good") && waiting(); }, 5000));
  realPause();
  EXPECT_TRUE(root.Exists("/opt/set/good"));
  AdvanceBoardClock(10'000);
  EXPECT_TRUE(WaitUntil([&] { return !root.Exists("/opt/set/good"); }, 5000));
  // Whatever happened, the thread ends: real time again, and the controller stops.
  w->running = 0;
  SetBoardClockScale(1.0);
  markers.join();
  testing::internal::GetCapturedStderr();
}

TEST(UpdateMarkers, ThreadEndsAtOnceWhenTheControllerStops) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/set/good", "");
  w->running = 0;
  AggFWThread(w.get());
  EXPECT_TRUE(root.Exists("/opt/set/good"));
}

TEST(Supervisor, LinkFaultStaysUntilAcknowledged) {
  TestWorks w;
  SupervisorCycle cycle;
  w->LinkFault = 1;
  strcpy(w->LinkFaultText, "Linear: Unable to open device /dev/ttyAMA0");
  w->screen = Screen::LinkRetry;
  for (int i = 0; i < 3; ++i) SupervisorPass(w.get(), &cycle);
  EXPECT_EQ(w->LinkFault, 1);
  EXPECT_EQ(w->screen.load(), Screen::LinkRetry);
  w->LinkFault = -1;  // acknowledged from the panel
  SupervisorPass(w.get(), &cycle);
  EXPECT_EQ(w->LinkFault, 0);
  EXPECT_EQ(w->screen.load(), Screen::Work);
}

TEST(Supervisor, TransmitLayoutIsSwitchedAndRestored) {
  struct Case {
    int viewTx;
    int whileTransmitting;
  };
  for (Case c : {Case{0, 1}, Case{4, 4}}) {
    TestWorks w;
    SupervisorCycle cycle;
    w->ViewType = 1;
    w->ViewTX = static_cast<uint8_t>(c.viewTx);
    w->ampState1 = 1;
    SupervisorPass(w.get(), &cycle);
    EXPECT_EQ(w->ViewType, c.whileTransmitting) << c.viewTx;
    w->ampState1 = 0;
    SupervisorPass(w.get(), &cycle);
    EXPECT_EQ(w->ViewType, 1) << c.viewTx;
    EXPECT_EQ(w->savedViewType, -1);
  }
}

TEST(Supervisor, ScreenSaverStartsAfterItsDelayAndTransmissionWakesIt) {
  struct Case {
    int index;
    int minutesIdle;
    bool on;
  };
  RealClockAfter restore;
  SetBoardClockManual(true);
  for (Case c : {Case{4, 59, false}, Case{4, 60, true}, Case{5, 1, true}, Case{0, 4, false}}) {
    TestWorks w;
    SupervisorCycle cycle;
    w->SaveScreenIdx = static_cast<uint8_t>(c.index);
    DisattivoScreenSave(w.get());  // a key, then the idle time on the board clock
    AdvanceBoardClock((c.minutesIdle * 60 + 5) * int64_t{1'000'000});
    SupervisorPass(w.get(), &cycle);
    EXPECT_EQ(w->ScreenSaverOn != 0, c.on) << c.index << " " << c.minutesIdle;
    if (!c.on) continue;
    EXPECT_STREQ(w->ImageName, "start");
    w->ampState1 = 1;
    SupervisorPass(w.get(), &cycle);
    EXPECT_EQ(w->ScreenSaverOn, 0);
  }
}

TEST(Supervisor, GenericModeFollowsTheCounterAndHandlesAChangeOnce) {
  TestWorks w;
  SupervisorCycle cycle;
  w->ModeWorkIdx = 0;
  w->freqHz = 14070000;
  w->freqHzPrev = 14070000;
  w->BandIdxAuto = 0;
  w->antennaIn = 2;
  w->tsBandSent = -1;
  w->freqMeasured = 7074000;
  SupervisorPass(w.get(), &cycle);
  EXPECT_EQ(w->freqHz, 7074000);
  EXPECT_EQ(w->freqHzPrev, 7074000);
  EXPECT_EQ(w->antennaIn, 0);
  // The antenna input is reset, then the thresholds; no frequency command in generic mode.
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdAntennaInput, kCmdThresholds}));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(HandleFrequencyChange(w.get()));
  // While the amplifier transmits nothing is reconfigured; the change is handled afterwards.
  w->ampState1 = 1;
  w->freqMeasured = 3573000;
  SupervisorPass(w.get(), &cycle);
  EXPECT_EQ(w->freqHzPrev, 7074000);
  w->ampState1 = 0;
  EXPECT_TRUE(HandleFrequencyChange(w.get()));
  EXPECT_EQ(w->freqHzPrev, 3573000);
}

TEST(Supervisor, OtherInterfacesSendTheFrequencyToTheAmplifier) {
  TestWorks w;
  w->ModeWorkIdx = 1;
  w->BandIdxAuto = -1;
  w->tsBandSent = 0;
  EXPECT_TRUE(HandleFrequencyChange(w.get()));
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdSetFrequency});
}

TEST(Supervisor, HoldoffCountsDownToZero) {
  TestWorks w;
  w->ErrorHoldoff = 2000;
  SupervisorCountdowns(w.get(), 30);
  EXPECT_EQ(w->ErrorHoldoff, 1970);
  SupervisorCountdowns(w.get(), 5000);
  EXPECT_EQ(w->ErrorHoldoff, 0);
}

// The loop pauses 40 ms of board time after each pass and its countdowns (error hold-off, peak
// hold, temperature log) run in board time: nothing moves while the board clock stands, however
// much real time passes, and every board millisecond counts once.
TEST(Supervisor, CountdownsRunInBoardTimeAtOnePausePerPass) {
  TempBoardRoot root;  // the temperature log and the information file land here
  RealClockAfter restore;
  SetBoardClockManual(true);
  TestWorks w;
  w->LinkFault = -1;  // the first pass clears it
  w->BandIdxAuto = 0;  // the band is known and the frequency stays: no amplifier commands
  w->ErrorHoldoff = 2000;
  w->peakHold[0].holdCounter = 3000;
  w->EnableLOGTemp = 1;
  w->tempLogStarted = 1;
  LogOpen(false);
  testing::internal::CaptureStderr();
  std::thread supervisor([&] { timer(w.get()); });
  // The clock is moved only while the loop waits in its pause, so that each step ends in one
  // known pause.
  auto pausing = [] { return BoardClockSleepers() == 1; };
  ASSERT_TRUE(WaitUntil([&] { return w->LinkFault.load() == 0 && pausing(); }, 5000));
  auto realPause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  realPause();
  EXPECT_EQ(w->ErrorHoldoff, 2000);
  AdvanceBoardClock(20'000);  // half a pause: the loop still waits
  realPause();
  EXPECT_EQ(w->ErrorHoldoff, 2000);
  AdvanceBoardClock(20'000);
  // Pass by pass, 40 board ms each, to one board second and then to five.
  for (int pass = 1; pass <= 125; ++pass) {
    if (pass > 1) AdvanceBoardClock(40'000);
    int64_t ms = 40 * pass;
    ASSERT_TRUE(WaitUntil(
        [&] { return w->tempLogTimer.load() == (ms < 5000 ? static_cast<double>(ms) : 0.0) && pausing(); }, 5000))
        << pass << ": " << w->tempLogTimer;
    EXPECT_EQ(w->ErrorHoldoff, std::max<int64_t>(2000 - ms, 0)) << pass;
    if (ms == 1000) {
      EXPECT_EQ(w->peakHold[0].holdCounter, 2000);
      EXPECT_FALSE(root.Exists("/opt/set/LOGtemp.txt"));
    }
  }
  w->running = 0;
  SetBoardClockScale(1.0);  // the loop wakes from its pause and ends
  supervisor.join();
  testing::internal::GetCapturedStderr();
  // At 5 board seconds the temperature log got its line and its timer started again.
  EXPECT_EQ(SplitLines(root.ReadFile("/opt/set/LOGtemp.txt")).size(), 2u);  // the header and one line
}

// While a remote client is online every pass sends it the status text in one "ST" frame; while
// none is, nothing is written.
TEST(Supervisor, PassSendsTheStatusFrameWhileAClientIsOnline) {
  TestWorks w;
  SupervisorCycle cycle;
  RemotePeer peer;
  ASSERT_TRUE(peer.ok());
  peer.Attach(w.get());
  w->ModeWorkIdx = 0;
  w->freqMeasured = 14070000;
  SetDefaultBandPlan(w.get());
  SupervisorPass(w.get(), &cycle);
  SupervisorPass(w.get(), &cycle);
  char text[kStatusBufferSize];
  CreaBufferDiStato(w.get(), text);
  const std::vector<PeerFrame> frames = peer.ReadFrames();
  ASSERT_EQ(frames.size(), 2u);
  for (const PeerFrame& f : frames) {
    EXPECT_EQ(f.b0, 0x82);
    EXPECT_EQ(f.payload, "ST" + std::string(text, kStatusTextLength));
  }
  EXPECT_EQ(frames[0].payload.substr(2, 4), "20m ");
  w->wsockOnline = 0;
  SupervisorPass(w.get(), &cycle);
  EXPECT_EQ(peer.ReadAll(), "");
}

// A pass asks the probe thread for the temperatures and the information file and goes on: with
// probes that never end no pass waits for them (on a stepping clock any wait of the pass would
// move board time, a hung probe by its whole bound). The thread then stores what the probes
// give, where the next passes show it, and writes the file.
TEST(Supervisor, APassNeverWaitsForTheProbesNorTheInformationFile) {
  TempBoardRoot root;
  RealClockAfter restore;
  std::string message;
  ASSERT_TRUE(InstallSimBoardProbes(&message)) << message;
  SetSimProbesHang(true);
  SetSimTemperatures(48.7, 47.2);
  TestWorks w;
  w->running = 1;
  w->BandIdxAuto = 0;  // the band is known and the frequency stays
  w->lanInfoTime = 0;  // the LAN probe and the file are due at once
  w->cpuTemp = 20.0f;
  SetBoardClockStepping(true);
  BoardSleepMs(kTemperatureAfterHangMs + 1000);  // whatever an earlier test left, the temperatures are due
  ASSERT_TRUE(TemperaturesDue());
  w->LastKeyTime = BoardNowMs() / 1000;  // a key was just pressed: the saver stays off
  SupervisorCycle cycle;
  const int64_t start = BoardNowUs();
  for (int i = 0; i < 3; ++i) SupervisorPass(w.get(), &cycle);
  EXPECT_LT(BoardNowUs() - start, 10'000);
  EXPECT_FLOAT_EQ(w->cpuTemp, 20.0f);
  EXPECT_FALSE(root.Exists("/opt/set/info.txt"));

  SetSimProbesHang(false);
  SetBoardClockScale(1.0);
  ASSERT_TRUE(StartProbeThread(w.get()));
  EXPECT_TRUE(WaitUntil([&] { return w->cpuTemp.load() == 48.7f && root.Exists("/opt/set/info.txt"); }, 10000));
  EXPECT_FLOAT_EQ(w->cpuTemp2, 47.2f);
  EXPECT_FALSE(TemperaturesDue());
  StopProbeThread();
}
