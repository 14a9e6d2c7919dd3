// The control port over a real socket in front of the real amplifier link and the simulated amplifier: its readings against the simulated physics, standby and operate reaching the amplifier, the fault text of an alarm and its reset.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ampctl_client.h"
#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "amplifier/telemetry.h"
#include "amplifier/thermal.h"
#include "amplifier/thresholds.h"
#include "platform/log.h"
#include "remote/ampctl_server.h"
#include "remote/ampctl_state.h"
#include "sim/amp_micro.h"
#include "sim/board_root_setup.h"
#include "test_support.h"

namespace {

class AmpctlOnTheLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(ShipAmplifierFiles(60, &message)) << message;
    unlink(root.Real("/opt/set/ventola.txt").c_str());
    micro.LoadCalibrationFiles();
    micro.SetTimeScale(0);
    InitErrorTable(w.get());
    LogOpen(false);
    testing::internal::CaptureStderr();
    capturing = true;
    LoadConfigOffsetFile(w.get());
    ReadConfigFile(w.get());
    ReadVentolaFile(w.get(), 0);
    InitMicroCmd(w.get());
    ampLine.StartLink(w.get());
    ASSERT_TRUE(WaitFor([&] { return w->microReady.load() == 1 && (w->errorFlags.load() & 1) == 0; }, 30000));
    w->startupDone = 1;
    IncPNTIn_CMDLinear(kCmdAmpOperate, w.get());
    ASSERT_TRUE(WaitFor([&] { return !micro.Snapshot().bypass && w->ampBypass.load() == 0; }, 5000));
    SetAmpctlListen(0, "127.0.0.1");
    StartAmpctlServer(w.get());
    ASSERT_TRUE(WaitFor([] { return AmpctlListenPort() > 0; }, 5000));
    port = AmpctlListenPort();
  }
  void TearDown() override {
    StopAmpctlServer();
    SetAmpctlListen(-1, nullptr);
    ampLine.StopLink();
    if (capturing) testing::internal::GetCapturedStderr();
  }
  static bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  size_t StatusCount() {
    std::vector<std::string> got = micro.Received();
    return static_cast<size_t>(std::count(got.begin(), got.end(), "ST;"));
  }
  bool StatusPolls(int n) {
    size_t seen = StatusCount();
    return WaitFor([&] { return StatusCount() >= seen + static_cast<size_t>(n); }, 10000);
  }
  void Tune(int32_t hz) {
    w->freqHz = hz;
    IncPNTIn_CMDLinear(kCmdSetFrequency, w.get());
    SearchCambioSoglie_TS(w.get());
    ASSERT_TRUE(WaitFor([&] { return micro.Snapshot().freqHz == hz; }, 5000));
    ASSERT_TRUE(StatusPolls(3));
  }
  // The port's answer to a query, asked again until it is `expected` or 10 s have passed.
  std::string ValueBecomes(const std::string& command, const std::string& expected) {
    std::string last;
    WaitFor([&] { return (last = AmpctlValue(port, command)) == expected; }, 10000);
    return last;
  }
  std::vector<std::string> CommandsSince(size_t from) {
    std::vector<std::string> got = micro.Received(), out;
    for (size_t i = from; i < got.size(); ++i)
      if (got[i] != "ST;" && got[i] != "FM;") out.push_back(got[i]);
    return out;
  }

  TempBoardRoot root;
  TestWorks w;
  SimAmpLine ampLine{root, 60};
  AmpMicroSim& micro = ampLine.micro;
  bool capturing = false;
  int port = 0;
};

TEST_F(AmpctlOnTheLink, ReadingsFollowTheSimulatedPhysicsWithinTheMetersResolution) {
  micro.SetLoad([](double, uint32_t) { return std::polar(0.2, 0.5); });  // SWR 1.5
  ASSERT_NO_FATAL_FAILURE(Tune(14200000));
  EXPECT_EQ(AmpctlValue(port, "f"), "14200000");
  micro.SetTransmitting(true);
  auto resolution = [](int count, int offset, float factor) {
    return CalcolaWatt(offset, count + 1, factor) - CalcolaWatt(offset, count, factor);
  };
  for (double drive : {0.4, 1.0, 2.0}) {
    SCOPED_TRACE(drive);
    micro.SetDrive(drive);
    ASSERT_TRUE(StatusPolls(3));
    AmpTruth t = micro.Truth();
    double rFwd = resolution(t.readings.adcFwd, w->KostFORW, SearchK(w.get(), kFactorForward));
    double rRefl = resolution(t.readings.adcRefl, w->KostREFL, SearchK(w.get(), kFactorReflected)) +
                   std::fabs(SearchK(w.get(), kFactorCorrection)) * rFwd;
    double rIn = resolution(t.readings.adcIn, w->KostPWRIN, SearchK(w.get(), kFactorInput));
    // Whole watts on the port: half a watt of rounding on top of the meter's own step.
    double fwd = atof(AmpctlValue(port, "l PWRFORWARD").c_str());
    double refl = atof(AmpctlValue(port, "l PWRREFLECTED").c_str());
    double in = atof(AmpctlValue(port, "l PWRINPUT").c_str());
    EXPECT_LE(std::fabs(fwd - t.op.fwdW), 0.6 * rFwd + 0.5) << "forward";
    EXPECT_LE(std::fabs(refl - t.op.reflW), 0.6 * rRefl + 0.5) << "reflected";
    EXPECT_LE(std::fabs(in - t.op.driveW), 0.6 * rIn + 0.5) << "input";
    EXPECT_GT(fwd, 5 * drive);  // the stage amplifies: this is the output, not the drive
    // The SWR the two readings allow.
    double swr = atof(AmpctlValue(port, "l SWR").c_str());
    double lo = SwrFromPowers(static_cast<float>(t.op.fwdW + rFwd), static_cast<float>(std::max(0.0, t.op.reflW - rRefl)));
    double hi = SwrFromPowers(static_cast<float>(t.op.fwdW - rFwd), static_cast<float>(t.op.reflW + rRefl));
    EXPECT_GE(swr, lo - 1e-3);
    EXPECT_LE(swr, hi + 1e-3);
    EXPECT_NEAR(swr, 1.5, 0.1);
  }
}

TEST_F(AmpctlOnTheLink, StandbyAndOperateGoThroughTheKeysQueueToTheAmplifier) {
  AmpctlConnection c(port);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.Ask("\\get_powerstat"), "4\n");
  size_t from = micro.Received().size();
  EXPECT_EQ(c.Ask("\\set_powerstat 2"), "RPRT 0\n");
  ASSERT_TRUE(WaitFor([&] { return micro.Snapshot().bypass; }, 5000));
  std::vector<std::string> sent = CommandsSince(from);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "AB1;"), sent.end());
  EXPECT_EQ(ValueBecomes("\\get_powerstat", "2"), "2");
  EXPECT_EQ(w->AttenuatorSel.load(), 4);  // the key's selection shows standby too
  // A change right after another is refused, whatever it is; asking for the state the
  // amplifier is in is no change.
  EXPECT_EQ(c.Ask("R 1"), "RPRT -9\n");
  EXPECT_EQ(c.Ask("\\set_powerstat 2"), "RPRT 0\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(kAmpctlChangeGapMs));

  from = micro.Received().size();
  EXPECT_EQ(c.Ask("\\set_powerstat 4"), "RPRT 0\n");
  ASSERT_TRUE(WaitFor([&] { return !micro.Snapshot().bypass; }, 5000));
  sent = CommandsSince(from);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "AB0;"), sent.end());
  EXPECT_EQ(ValueBecomes("\\get_powerstat", "4"), "4");

  // While transmitting, standby is refused as the key skips it, and the amplifier stays in
  // operate.
  micro.SetDrive(0.5);
  micro.SetTransmitting(true);
  ASSERT_TRUE(WaitFor([&] { return (w->ampState1.load() & 1) != 0; }, 5000));
  EXPECT_EQ(c.Ask("\\set_powerstat 2"), "RPRT -9\n");
  ASSERT_TRUE(StatusPolls(3));
  EXPECT_FALSE(micro.Snapshot().bypass);
  // Nothing else is the port's to change: the amplifier hears nothing of these.
  from = micro.Received().size();
  EXPECT_EQ(c.Ask("F 7000000"), "RPRT -11\n");
  EXPECT_EQ(c.Ask("L SWR 1"), "RPRT -11\n");
  EXPECT_EQ(c.Ask("w AB1;"), "RPRT -11\n");
  ASSERT_TRUE(StatusPolls(3));
  EXPECT_TRUE(CommandsSince(from).empty());
}

TEST_F(AmpctlOnTheLink, AChangeAskedRightAfterAnotherComparesWithTheOneOnItsWay) {
  AmpctlConnection c(port);
  ASSERT_TRUE(c.ok());
  // Lines sent at once, before the amplifier has carried out the first of them: the answers,
  // the standby and operate commands the amplifier hears (a repeat of the same one counted
  // once) and where it ends.
  struct Case {
    bool fromStandby;
    std::vector<std::string> lines;
    std::string answers;
    std::vector<std::string> switches;
    bool endsInStandby;
  };
  const Case cases[] = {
      // Taken back at once: the amplifier ends in the state asked last.
      {true, {"\\set_powerstat 4", "\\set_powerstat 2"}, "RPRT 0\nRPRT 0\n", {"AB0;", "AB1;"}, true},
      {false, {"\\set_powerstat 2", "\\set_powerstat 4"}, "RPRT 0\nRPRT 0\n", {"AB1;", "AB0;"}, false},
      // The state already on its way asked again: nothing more is sent.
      {true, {"\\set_powerstat 4", "\\set_powerstat 4"}, "RPRT 0\nRPRT 0\n", {"AB0;"}, false},
      {false, {"\\set_powerstat 2", "\\set_powerstat 2"}, "RPRT 0\nRPRT 0\n", {"AB1;"}, true},
      // Taking back is no way round the change gap: a third switch is refused.
      {true, {"\\set_powerstat 4", "\\set_powerstat 2", "\\set_powerstat 4"}, "RPRT 0\nRPRT 0\nRPRT -9\n",
       {"AB0;", "AB1;"}, true},
  };
  auto switchesSince = [&](size_t from) {
    std::vector<std::string> out;
    for (const std::string& s : CommandsSince(from))
      if (s.rfind("AB", 0) == 0 && (out.empty() || out.back() != s)) out.push_back(s);
    return out;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lines.back() + (k.fromStandby ? " from standby" : " from operate"));
    // The starting state, reported, and the change gap over.
    if (w->ampBypass.load() != (k.fromStandby ? 1 : 0)) {
      BoardSleepMs(kAmpctlChangeGapMs);
      ASSERT_EQ(c.Ask(k.fromStandby ? "\\set_powerstat 2" : "\\set_powerstat 4"), "RPRT 0\n");
    }
    ASSERT_TRUE(WaitFor([&] { return micro.Snapshot().bypass == k.fromStandby; }, 5000));
    ASSERT_EQ(ValueBecomes("\\get_powerstat", k.fromStandby ? "2" : "4"), k.fromStandby ? "2" : "4");
    BoardSleepMs(kAmpctlChangeGapMs);

    size_t from = micro.Received().size();
    std::string before;
    for (size_t i = 0; i + 1 < k.lines.size(); ++i) before += k.lines[i] + "\n";
    ASSERT_TRUE(c.Send(before));
    EXPECT_EQ(c.Ask(k.lines.back(), static_cast<int>(k.lines.size())), k.answers);
    WaitFor([&] { return switchesSince(from).size() >= k.switches.size(); }, 5000);
    ASSERT_TRUE(StatusPolls(3));
    EXPECT_EQ(switchesSince(from), k.switches);
    EXPECT_EQ(micro.Snapshot().bypass, k.endsInStandby);
    EXPECT_EQ(w->AttenuatorSel.load() == 4, k.endsInStandby);  // the key's selection follows
    const char* reported = k.endsInStandby ? "2" : "4";
    EXPECT_EQ(ValueBecomes("\\get_powerstat", reported), reported);
  }
}

TEST_F(AmpctlOnTheLink, AnAlarmShowsAsFaultTextAndTheResetClearsIt) {
  ASSERT_NO_FATAL_FAILURE(Tune(14200000));
  EXPECT_EQ(AmpctlValue(port, "l FAULT"), "No Fault");
  // A load of SWR 4 at more than a watt: the amplifier latches its SWR alarm and trips to bypass.
  micro.SetLoad([](double, uint32_t) { return std::polar(0.6, 0.0); });
  micro.SetDrive(1.0);
  micro.SetTransmitting(true);
  // The reflected power crosses its limit too: every latched alarm is listed, in order.
  std::string fault;
  EXPECT_TRUE(WaitFor([&] { return (fault = AmpctlValue(port, "l FAULT")).find("HI SWR error") != std::string::npos; },
                      10000))
      << fault;
  EXPECT_EQ(AmpctlValue(port, "l WARNING"), "None");
  micro.SetTransmitting(false);
  micro.SetLoad(nullptr);
  ASSERT_TRUE(StatusPolls(3));
  size_t from = micro.Received().size();
  AmpctlConnection c(port);
  EXPECT_EQ(c.Ask("R 1"), "RPRT 0\n");
  // The panel's reset key's recovery: the amplifier is told to clear its latched alarms.
  ASSERT_TRUE(WaitFor([&] {
    std::vector<std::string> sent = CommandsSince(from);
    return std::find(sent.begin(), sent.end(), "CPFFFF;") != sent.end();
  }, 10000));
  EXPECT_EQ(ValueBecomes("l FAULT", "No Fault"), "No Fault");
}

}  // namespace
