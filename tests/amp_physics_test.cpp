// The simulated amplifier's physics, and the real link thread against it: measurements, alarms, heat and fans.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include "std_regex.h"
#include <string>
#include <thread>
#include <vector>

#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/crc8.h"
#include "amplifier/error_list.h"
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "amplifier/telemetry.h"
#include "amplifier/thermal.h"
#include "amplifier/thresholds.h"
#include "platform/board_root.h"
#include "platform/log.h"
#include "sim/amp_micro.h"
#include "sim/amp_physics.h"
#include "sim/board_root_setup.h"
#include "test_support.h"

namespace {

AmpControls Keyed(int step = 0) {
  AmpControls c;
  c.transmitting = true;
  c.bypass = false;
  c.attenuatorStep = step;
  c.freqHz = 14.2e6;
  return c;
}

double Db(double ratio) { return 10 * std::log10(ratio); }

}  // namespace

TEST(AmpPhysics, GainStagePadsBypassAndProtection) {
  AmpPhysics amp(60);
  const AmpModel& m = amp.Model();
  amp.SetDrive(0.01);
  // Small signal: the stage's gain, less the pads of each attenuator step.
  const double pads[4] = {0, 2, 3, 5};
  for (int step = 0; step < 4; ++step) {
    AmpOperatingPoint op = amp.Operate(Keyed(step));
    EXPECT_NEAR(Db(op.fwdW / 0.01), m.gainDb - pads[step], 0.05) << step;
  }
  // Drive up: the output rises and saturates below the saturated power; the supply current grows.
  double lastOut = 0, lastAmps = 0;
  for (double drive = 0.1; drive <= 6; drive += 0.1) {
    amp.SetDrive(drive);
    AmpOperatingPoint op = amp.Operate(Keyed());
    EXPECT_GT(op.fwdW, lastOut) << drive;
    EXPECT_GT(op.drainA, lastAmps) << drive;
    EXPECT_LT(op.fwdW, m.psatWatts) << drive;
    EXPECT_GT(op.dissipationW, 0) << drive;
    EXPECT_NEAR(op.dcW + op.stageInW, op.fwdW - op.reflW + op.dissipationW, 1e-9);  // energy balance
    lastOut = op.fwdW;
    lastAmps = op.drainA;
  }
  amp.SetDrive(2);
  AmpOperatingPoint rated = amp.Operate(Keyed());
  EXPECT_NEAR(rated.fwdW, 60, 3);  // the 60 W model at its nominal drive
  // Protection mode: a quarter of the saturated power at most, less current and heat.
  AmpControls prot = Keyed();
  prot.protection = true;
  AmpOperatingPoint p = amp.Operate(prot);
  EXPECT_LT(p.fwdW, m.psatWatts / 4);
  EXPECT_LT(p.dissipationW, rated.dissipationW / 2);
  // Bypass: the drive goes through, the stage draws nothing; unkeyed: nothing at all.
  AmpControls bypass = Keyed(3);
  bypass.bypass = true;
  AmpOperatingPoint b = amp.Operate(bypass);
  EXPECT_DOUBLE_EQ(b.fwdW, 2);
  EXPECT_EQ(b.drainA, 0);
  EXPECT_EQ(b.dissipationW, 0);
  AmpOperatingPoint idle = amp.Operate(AmpControls{});
  EXPECT_EQ(idle.fwdW, 0);
  EXPECT_EQ(idle.driveW, 0);
  EXPECT_EQ(idle.drainA, 0);
  // The 120 W model.
  AmpPhysics big(120);
  big.SetDrive(4);
  EXPECT_NEAR(big.Operate(Keyed()).fwdW, 120, 6);
}

TEST(AmpPhysics, LoadReflectionGivesReflectedPowerSwrAndHeat) {
  AmpPhysics amp(60);
  amp.SetDrive(2);
  AmpOperatingPoint matched = amp.Operate(Keyed());
  EXPECT_EQ(matched.reflW, 0);
  EXPECT_DOUBLE_EQ(matched.swr, 1);
  double seenFreq = 0;
  uint32_t seenWord = 0;
  amp.SetLoad([&](double f, uint32_t word) {
    seenFreq = f;
    seenWord = word;
    return std::polar(1.0 / 3, 0.7);
  });
  AmpControls c = Keyed();
  c.tuneWord = 0x00812345;
  AmpOperatingPoint op = amp.Operate(c);
  EXPECT_EQ(seenFreq, 14.2e6);
  EXPECT_EQ(seenWord, 0x00812345u);
  EXPECT_NEAR(op.swr, 2, 1e-9);
  EXPECT_NEAR(op.reflW, op.fwdW / 9, 1e-9);
  EXPECT_NEAR(op.dissipationW - matched.dissipationW, op.reflW, 1e-9);  // the reflected wave heats the stage
}

TEST(AmpPhysics, TemperaturesSettleWhereHeatInEqualsHeatOutAndTheFanCools) {
  AmpPhysics amp(60);
  const AmpModel& m = amp.Model();
  amp.SetAmbient(30);
  amp.SetTemperatures(30, 30);
  amp.SetDrive(2);
  // The steady state of the two heat flows, solved directly.
  auto steady = [&](const AmpControls& c, double* board, double* sink) {
    double heat = amp.Operate(c).dissipationW;
    double fan = c.fanPercent / 100.0;
    double gs = m.heatSinkStillWPerK + m.heatSinkFanWPerK * fan, gb = m.boardStillWPerK + m.boardFanWPerK * fan;
    double gl = m.boardToHeatSinkWPerK;
    double ps = heat * (1 - m.boardShare), pb = heat * m.boardShare + m.boardOwnWatts;
    // (gs + gl) s - gl b = ps ; -gl s + (gb + gl) b = pb   (temperatures above ambient)
    double det = (gs + gl) * (gb + gl) - gl * gl;
    *sink = 30 + (ps * (gb + gl) + gl * pb) / det;
    *board = 30 + ((gs + gl) * pb + gl * ps) / det;
  };
  double lastSink = 0;
  for (int fan : {0, 40, 100}) {
    AmpControls c = Keyed();
    c.fanPercent = fan;
    double board = 0, sink = 0;
    steady(c, &board, &sink);
    amp.Advance(40000, c);
    EXPECT_NEAR(amp.HeatSinkC(), sink, 0.05) << fan;
    EXPECT_NEAR(amp.BoardC(), board, 0.05) << fan;
    if (lastSink > 0) {
      EXPECT_LT(amp.HeatSinkC(), lastSink - 5) << fan;
    }
    lastSink = amp.HeatSinkC();
  }
  // Heating takes the heat sink's time: after one minute at full dissipation without fan the
  // heat sink has risen by about heat * 60 s / capacity.
  amp.SetTemperatures(30, 30);
  double heat = amp.Operate(Keyed()).dissipationW;
  amp.Advance(60, Keyed());
  EXPECT_NEAR(amp.HeatSinkC() - 30, heat * (1 - m.boardShare) * 60 / m.heatSinkJPerK, 0.2);
  EXPECT_DOUBLE_EQ(amp.Seconds(), 3 * 40000 + 60);
  // Unkeyed it cools back towards the ambient; only the board's electronics stay warm.
  amp.Advance(40000, AmpControls{});
  EXPECT_NEAR(amp.HeatSinkC(), 30, 2);
  EXPECT_GT(amp.BoardC(), amp.HeatSinkC());
}

TEST(AmpPhysics, CountsInvertTheControllersConversions) {
  // Powers: the controller's watt law of the count the physics makes is the power within one count.
  struct Channel {
    double factor;
    int offset;
  };
  for (const Channel& ch : {Channel{5.15657894e-6, 140}, Channel{3.32627542e-6, 100}, Channel{3.08e-7, 150},
                            Channel{2e-6, 0}}) {
    for (double watts = 0.0005; watts < 80; watts *= 1.07) {
      int count = AmpPhysics::PowerCount(watts, ch.factor, ch.offset);
      if (count >= 4095) break;
      float back = CalcolaWatt(ch.offset, count, static_cast<float>(ch.factor));
      float step = CalcolaWatt(ch.offset, count + 1, static_cast<float>(ch.factor)) - back;
      EXPECT_LE(std::fabs(back - watts), step * 0.51 + watts * 1e-6) << watts << " W, offset " << ch.offset;
    }
  }
  EXPECT_EQ(AmpPhysics::PowerCount(0, 1e-6, 140), 0);
  EXPECT_EQ(AmpPhysics::PowerCount(1e6, 1e-6, 140), 4095);
  // Temperatures: every thermistor count of the physics reads back within a tenth of a degree
  // (0.3 C where the curve is flat, at the cold end).
  for (double t = -9.5; t <= 99.5; t += 0.5) {
    int count = AmpPhysics::ThermistorCount(t);
    EXPECT_NEAR(CalcolaTemp(count), t, t < 10 ? 0.3 : 0.12) << t << " C, count " << count;
  }
  EXPECT_EQ(CalcolaTemp(AmpPhysics::ThermistorCount(110)), 101);
  EXPECT_EQ(AmpPhysics::ThermistorCount(25), 2048);
  EXPECT_NEAR(DrainCurrentAmperes(static_cast<float>(AmpPhysics::CurrentCount(8.2))), 8.2, 14.05 / 4096);
}

TEST(AmpPhysics, CalibrationFromTheShippedFiles) {
  TempBoardRoot root;
  std::string message;
  ASSERT_TRUE(ShipAmplifierFiles(60, &message)) << message;
  SimCalibration cal = LoadSimCalibration(root.Real("/opt/set/config.txt"), root.Real("/opt/set/config_offset.txt"));
  EXPECT_EQ(cal.offsetFwd, 140);
  ASSERT_EQ(cal.rows.size(), 12u);
  EXPECT_EQ(cal.rows[0].startHz, 1500000);
  EXPECT_NEAR(cal.rows[0].fwdFactor, 60.0 / (3355.0 * 3355.0), 1e-15);
  // Every band from 160 m to 6 m lies in a row; below and above the table the nearest row counts.
  for (double f : {1.85e6, 3.6e6, 5.35e6, 7.1e6, 10.12e6, 14.2e6, 18.1e6, 21.2e6, 24.9e6, 28.5e6, 50.1e6}) {
    SimCalibrationRow row = CalibrationAt(cal, f);
    EXPECT_LE(row.startHz, f);
    EXPECT_GT(row.fwdFactor, 0) << f;
  }
  EXPECT_EQ(CalibrationAt(cal, 1e6).startHz, 1500000);
  EXPECT_EQ(CalibrationAt(cal, 70e6).startHz, 35000000);
  EXPECT_DOUBLE_EQ(CalibrationAt(SimCalibration{}, 7e6).fwdFactor, 5.15657894e-6);
}

TEST(AmpPhysicsBoardRoot, ShipsTheAmplifierFilesOnlyWhenMissing) {
  for (int watts : {60, 120}) {
    TempBoardRoot root;
    root.WriteFile("/opt/set/ventolaSSB.txt", "10 10\n");
    std::string message;
    ASSERT_TRUE(PrepareBoardRoot(&message, watts)) << message;
    EXPECT_EQ(root.ReadFile("/opt/set/ventolaSSB.txt"), "10 10\n");  // the operator's own file stays
    EXPECT_EQ(root.ReadFile("/opt/set/config_offset.txt"), "KostPWRIN: 150\nKostFORW: 140\nKostREFL: 100\n");
    TestWorks w;
    testing::internal::CaptureStderr();
    LoadConfigOffsetFile(w.get());
    int rows = ReadConfigFile(w.get());
    for (int mode = 0; mode < 3; ++mode) ReadVentolaFile(w.get(), mode);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rows, 12) << log;
    EXPECT_EQ(w->fanCurveRows[0], 4);
    EXPECT_EQ(w->fanCurveRows[1], 1);
    EXPECT_EQ(w->fanCurveRows[2], 4);
    // The model's limits give thresholds the converter can reach, on every band.
    for (int32_t f : {1850000, 3600000, 7100000, 14200000, 21200000, 28500000, 50100000}) {
      w->freqHz = f;
      w->tsBandSent = -1;
      SearchCambioSoglie_TS(w.get());
      for (int i = 0; i < 4; ++i) {
        EXPECT_GT(w->tsValues[i], 500) << watts << " W " << f << " Hz " << i;
        EXPECT_LT(w->tsValues[i], 4095) << watts << " W " << f << " Hz " << i;
      }
      EXPECT_NE(SearchK(w.get(), kFactorForward), 1.0f) << f;
    }
    EXPECT_NE(root.ReadFile("/opt/set/config.txt").find(watts == 120 ? " 120.0 " : " 60.0 "), std::string::npos);
    for (int code; (code = TakeQueuedCmd(w.get())) >= 0;) {
    }
  }
}

namespace {

int Field(const std::string& status, int pos) { return std::stoi(status.substr(static_cast<size_t>(pos), 4)); }
int Hex(char c) { return std::stoi(std::string(1, c), nullptr, 16); }

}  // namespace

TEST(AmpPhysicsMicro, StatusComesFromThePhysicsAndAlarmsLatchUntilCpffff) {
  TempBoardRoot root;  // no calibration files: the built-in factors
  AmpMicroSim micro(60);
  ASSERT_TRUE(micro.Start());
  micro.SetTimeScale(0);
  RawLine line(micro.DevicePath());
  ASSERT_EQ(line.Ask("FA00014200000;"), "FA00014200000;");
  ASSERT_EQ(line.Ask("AB0;"), "AB0;");
  std::string idle = line.Ask("ST;");
  ASSERT_EQ(idle.size(), 37u) << idle;
  EXPECT_EQ(idle.substr(2, 2), "00");
  EXPECT_EQ(Field(idle, 8), 0);
  EXPECT_NEAR(CalcolaTemp(Field(idle, 20)), 25, 0.05);  // both thermistors at the ambient
  EXPECT_NEAR(CalcolaTemp(Field(idle, 24)), 25, 0.05);

  micro.SetDrive(1.5);
  micro.SetTransmitting(true);
  std::string keyed = line.Ask("ST;");
  AmpTruth truth = micro.Truth();
  EXPECT_EQ(keyed[3], '1');  // transmitting
  EXPECT_EQ(Field(keyed, 4), truth.readings.adcIn);
  EXPECT_EQ(Field(keyed, 8), truth.readings.adcFwd);
  EXPECT_EQ(Field(keyed, 12), truth.readings.adcRefl);
  EXPECT_EQ(Field(keyed, 16), truth.readings.current);
  EXPECT_EQ(Field(keyed, 32), truth.readings.peak);
  EXPECT_NEAR(CalcolaWatt(140, truth.readings.adcFwd, 5.15657894e-6f), truth.op.fwdW, 0.05);
  EXPECT_GT(truth.op.fwdW, 40);

  // Protection mode and the pads lower the output.
  ASSERT_EQ(line.Ask("MP1;"), "MP1;");
  int protectedFwd = Field(line.Ask("ST;"), 8);
  EXPECT_LT(protectedFwd, Field(keyed, 8) / 2);
  ASSERT_EQ(line.Ask("MP0;"), "MP0;");
  ASSERT_EQ(line.Ask("AT11;"), "AT11;");
  std::string padded = line.Ask("ST;");
  EXPECT_EQ(padded[2], 'C');
  EXPECT_LT(Field(padded, 4 + 4), Field(keyed, 8));
  EXPECT_EQ(Field(padded, 4), Field(keyed, 4));  // the drive is measured before the pads
  ASSERT_EQ(line.Ask("AT00;"), "AT00;");

  // A forward threshold below the present count: the alarm latches and trips into bypass.
  int fwdCount = Field(keyed, 8);
  char ts[32];
  snprintf(ts, sizeof ts, "TS4095%04d15003700;", fwdCount - 100);
  ASSERT_EQ(line.Ask(ts), ts);
  std::string tripped = line.Ask("ST;");
  EXPECT_EQ(Hex(tripped[28]) & 4, 4) << tripped;  // FWD
  EXPECT_EQ(Hex(tripped[3]), 1 | 4 | 8) << tripped;  // transmitting, protection latched, bypass
  EXPECT_TRUE(micro.Snapshot().bypass);
  std::string after = line.Ask("ST;");
  EXPECT_EQ(Hex(after[28]) & 4, 4) << after;  // latched though the bypassed output is low
  EXPECT_LT(Field(after, 8), fwdCount - 100);
  ASSERT_EQ(line.Ask("CPFFFF;"), "CPFFFF;");
  std::string cleared = line.Ask("ST;");
  EXPECT_EQ(cleared.substr(28, 2), "00") << cleared;
  EXPECT_EQ(Hex(cleared[3]), 1 | 8) << cleared;  // still bypassed until AB0
  ASSERT_EQ(line.Ask("TS4095409515003700;"), "TS4095409515003700;");
  ASSERT_EQ(line.Ask("AB0;"), "AB0;");
  EXPECT_EQ(Hex(line.Ask("ST;")[3]), 1);

  // The input, current and reflected thresholds, and the SWR alarm of a bad load.
  struct Case {
    const char* ts;
    int bit;
  };
  for (const Case& c : {Case{"TS0100409515003700;", 0x20}, Case{"TS4095409515000100;", 0x01},
                        Case{"TS4095409500013700;", 0x02}}) {
    ASSERT_EQ(line.Ask(c.ts), c.ts);
    std::string s = line.Ask("ST;");
    EXPECT_EQ(Hex(s[28]) + 16 * Hex(s[29]), c.bit) << c.ts << " " << s;
    ASSERT_EQ(line.Ask("CPFFFF;"), "CPFFFF;");
    ASSERT_EQ(line.Ask("AB0;"), "AB0;");
  }
  ASSERT_EQ(line.Ask("TS4095409540953700;"), "TS4095409540953700;");
  micro.SetLoad([](double, uint32_t) { return std::complex<double>(0.6, 0); });  // SWR 4
  EXPECT_EQ(Hex(line.Ask("ST;")[3]), 1 | 2 | 4 | 8);
  micro.Stop();
}

TEST(AmpPhysicsMicro, SimulatedTimeRunsByScaleAndByStatusPoll) {
  TempBoardRoot root;
  AmpMicroSim micro(60);
  ASSERT_TRUE(micro.Start());
  micro.SetTimeScale(0);
  double start = micro.Truth().seconds;
  micro.SetSecondsPerStatus(7);
  RawLine line(micro.DevicePath());
  line.Ask("ST;");
  line.Ask("ST;");
  EXPECT_DOUBLE_EQ(micro.Truth().seconds - start, 14);
  micro.AdvanceTime(100);
  EXPECT_DOUBLE_EQ(micro.Truth().seconds - start, 114);
  micro.SetTimeScale(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(micro.Truth().seconds - start, 114 + 50);
  // The fan commanded with FN cools; a fan held still does not.
  micro.SetTimeScale(0);
  micro.SetAmbient(30);
  micro.SetTemperatures(60, 60);
  line.Ask("FN2100;");
  micro.AdvanceTime(600);
  double cooled = micro.Truth().heatSinkC;
  micro.SetTemperatures(60, 60);
  micro.HoldFanStill(true);
  micro.AdvanceTime(600);
  EXPECT_LT(cooled, micro.Truth().heatSinkC - 10);
  EXPECT_EQ(micro.Truth().controls.fanPercent, 0);
  micro.Stop();
}

namespace {

// The real link thread against the physical micro, with the start-up command list.
class AmpPhysicsLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string message;
    ASSERT_TRUE(ShipAmplifierFiles(60, &message)) << message;
    unlink(root.Real("/opt/set/ventola.txt").c_str());  // the built-in fan curve
    micro.LoadCalibrationFiles();  // the files came after the micro started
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
    // The start-up list ends with CM: from then on the status is decoded.
    ASSERT_TRUE(WaitFor([&] { return w->microReady.load() == 1 && (w->errorFlags.load() & 1) == 0; }, 30000));
    IncPNTIn_CMDLinear(kCmdAmpOperate, w.get());  // out of standby
    ASSERT_TRUE(WaitFor([&] { return !micro.Snapshot().bypass && w->ampBypass.load() == 0; }, 5000));
  }
  void TearDown() override {
    ampLine.StopLink();
    if (capturing) testing::internal::GetCapturedStderr();
  }
  std::string Log() {
    capturing = false;
    return testing::internal::GetCapturedStderr();
  }
  static bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Waits until the micro has answered `n` more status polls.
  bool StatusPolls(int n) {
    size_t seen = StatusCount();
    return WaitFor([&] { return StatusCount() >= seen + static_cast<size_t>(n); }, 10000);
  }
  size_t StatusCount() {
    std::vector<std::string> got = micro.Received();
    return static_cast<size_t>(std::count(got.begin(), got.end(), "ST;"));
  }
  // Commands received since index `from`, without the polls.
  std::vector<std::string> CommandsSince(size_t from) {
    std::vector<std::string> got = micro.Received(), out;
    for (size_t i = from; i < got.size(); ++i)
      if (got[i] != "ST;" && got[i] != "FM;") out.push_back(got[i]);
    return out;
  }
  std::vector<int> Errors() {
    int32_t codes[kErrorCodes];
    int n = CopyErrorList(w.get(), codes);
    return std::vector<int>(codes, codes + n);
  }
  void Tune(int32_t hz) {
    w->freqHz = hz;
    IncPNTIn_CMDLinear(kCmdSetFrequency, w.get());
    SearchCambioSoglie_TS(w.get());
    ASSERT_TRUE(WaitFor([&] { return micro.Snapshot().freqHz == hz; }, 5000));
    ASSERT_TRUE(StatusPolls(3));
  }

  TempBoardRoot root;
  TestWorks w;
  SimAmpLine ampLine{root, 60};
  AmpMicroSim& micro = ampLine.micro;
  bool capturing = false;
};

}  // namespace

TEST_F(AmpPhysicsLink, DecodedPowersSwrAndTemperaturesAgreeWithTheModel) {
  micro.SetLoad([](double, uint32_t) { return std::polar(0.2, 0.5); });  // SWR 1.5
  micro.SetAmbient(35);
  micro.SetTemperatures(41.3, 57.8);
  ASSERT_NO_FATAL_FAILURE(Tune(14200000));
  ASSERT_TRUE(StatusPolls(70));  // the decoded temperatures are smoothed over about ten replies
  micro.SetTransmitting(true);
  // The resolution of a power channel: the watts one count is worth at the reading.
  auto resolution = [](int count, int offset, float factor) {
    return CalcolaWatt(offset, count + 1, factor) - CalcolaWatt(offset, count, factor);
  };
  double worst[6] = {};
  const char* names[6] = {"input W", "forward W", "reflected W", "SWR", "board C", "heat sink C"};
  for (double drive = 0.05; drive <= 3.0; drive *= 1.35) {
    micro.SetDrive(drive);
    ASSERT_TRUE(StatusPolls(2));
    AmpTruth t = micro.Truth();
    SCOPED_TRACE(drive);
    float kf = SearchK(w.get(), kFactorForward), kr = SearchK(w.get(), kFactorReflected);
    float ki = SearchK(w.get(), kFactorInput), corr = SearchK(w.get(), kFactorCorrection);
    double rIn = resolution(t.readings.adcIn, w->KostPWRIN, ki);
    double rFwd = resolution(t.readings.adcFwd, w->KostFORW, kf);
    double rRefl = resolution(t.readings.adcRefl, w->KostREFL, kr) + std::fabs(corr) * rFwd;
    double errors[6] = {std::fabs(w->pwrInput - t.op.driveW), std::fabs(w->pwrFwd - t.op.fwdW),
                        std::fabs(w->pwrRefl - t.op.reflW), 0, std::fabs(w->temp1 - t.boardC),
                        std::fabs(w->temp2 - t.heatSinkC)};
    EXPECT_LE(errors[0], 0.6 * rIn);
    EXPECT_LE(errors[1], 0.6 * rFwd);
    EXPECT_LE(errors[2], 0.6 * rRefl + 0.002);
    if (t.op.fwdW > 1) {
      // The SWR the readings allow, from the extremes of the two powers.
      double lo = SwrFromPowers(static_cast<float>(t.op.fwdW + rFwd), static_cast<float>(std::max(0.0, t.op.reflW - rRefl)));
      double hi = SwrFromPowers(static_cast<float>(t.op.fwdW - rFwd), static_cast<float>(t.op.reflW + rRefl));
      EXPECT_GE(w->swr, lo - 1e-3);
      EXPECT_LE(w->swr, hi + 1e-3);
      errors[3] = std::fabs(w->swr - t.op.swr);
      EXPECT_NEAR(t.op.swr, 1.5, 1e-9);
    }
    EXPECT_LE(errors[4], 0.12);
    EXPECT_LE(errors[5], 0.12);
    for (int i = 0; i < 6; ++i) worst[i] = std::max(worst[i], errors[i]);
  }
  std::string report = "worst error over the drive sweep:";
  for (int i = 0; i < 6; ++i) report += std::string(" ") + names[i] + " " + std::to_string(worst[i]) + ";";
  RecordProperty("worst_errors", report);
  printf("%s\n", report.c_str());
  EXPECT_GT(w->pwrFwd, 55);  // the sweep reached the rated power
}

TEST_F(AmpPhysicsLink, HotHeatSinkWithTheFanStillGivesWarningAlarmProtectionAndEnd) {
  w->startupDone = 1;
  micro.HoldFanStill(true);
  micro.SetAmbient(30);
  micro.SetTemperatures(45, 70);
  micro.SetSecondsPerStatus(10);
  micro.SetDrive(2);
  micro.SetTransmitting(true);
  bool sawWarning = false;
  ASSERT_TRUE(WaitFor([&] {
    std::vector<int> e = Errors();
    sawWarning = sawWarning || std::count(e.begin(), e.end(), kErrHeatsinkTempWarning) > 0;
    return std::count(e.begin(), e.end(), kErrHeatsinkTempLimit) > 0;
  }, 60000)) << "heat sink " << micro.Truth().heatSinkC;
  EXPECT_TRUE(sawWarning);
  EXPECT_EQ(Errors(), std::vector<int>{kErrHeatsinkTempLimit});  // the warning went with the alarm
  EXPECT_GT(micro.Truth().heatSinkC, 80);
  EXPECT_GT(w->temp2, 80);
  // The protection commands go out in their order; the micro then works in protection.
  ASSERT_TRUE(WaitFor([&] { return micro.Snapshot().protection && micro.Snapshot().attenuatorStep == 3; }, 5000));
  ASSERT_TRUE(StatusPolls(2));
  std::vector<std::string> after = CommandsSince(0);
  auto mp1 = std::find(after.begin(), after.end(), "MP1;");
  ASSERT_NE(mp1, after.end());
  std::vector<std::string> next(mp1, std::min(after.end(), mp1 + 3));
  EXPECT_EQ(next, (std::vector<std::string>{"MP1;", "AT11;", "AB0;"}));
  EXPECT_LT(micro.Truth().op.dissipationW, 25);

  // Cooling in protection: the alarm gives way to the latched end code and standby.
  size_t beforeEnd = micro.ReceivedCount();
  ASSERT_TRUE(WaitFor([&] {
    std::vector<int> e = Errors();
    return std::count(e.begin(), e.end(), kErrHeatsinkTempAlarm) > 0;
  }, 60000)) << "heat sink " << micro.Truth().heatSinkC;
  EXPECT_EQ(Errors(), std::vector<int>{kErrHeatsinkTempAlarm});
  EXPECT_LT(w->temp2, 77);
  EXPECT_EQ(w->protFlags & 1, 1);
  ASSERT_TRUE(WaitFor([&] { return micro.Snapshot().bypass; }, 5000));
  std::vector<std::string> end = CommandsSince(beforeEnd);
  EXPECT_NE(std::find(end.begin(), end.end(), "AB1;"), end.end());
  // The board sensor never came near its limit.
  for (int code : {kErrBoardTempAlarm, kErrBoardTempLimit, kErrBoardTempWarning})
    EXPECT_EQ(ExistError(w.get(), code), 0) << code;
  std::string log = Log();
  EXPECT_NE(log.find("!!!! WARNING: Quasi in Temperatura!! (24)\n"), std::string::npos);
  EXPECT_NE(log.find("(22)\n"), std::string::npos);
  EXPECT_NE(log.find("!!!! END TEMPERATURE ERROR (22)\n"), std::string::npos);
}

TEST_F(AmpPhysicsLink, FanFollowsTheCurveUpAndWithItsHysteresisDown) {
  w->startupDone = 1;
  micro.SetAmbient(45);
  micro.SetTemperatures(45, 45);
  // The start-up list ran the fan at full speed; the curve takes over.
  ASSERT_TRUE(WaitFor([&] { return micro.Snapshot().fanOutput[0] == 70; }, 10000));
  micro.SetSecondsPerStatus(10);
  micro.SetDrive(2);
  micro.SetTransmitting(true);
  ASSERT_TRUE(WaitFor([&] { return micro.Snapshot().fanOutput[0] == 100; }, 60000))
      << "heat sink " << micro.Truth().heatSinkC;
  ASSERT_TRUE(StatusPolls(20));  // full speed holds the heat sink above 54 C
  EXPECT_EQ(micro.Snapshot().fanOutput[0], 100);
  EXPECT_GT(micro.Truth().heatSinkC, 54);
  micro.SetTransmitting(false);
  micro.SetAmbient(25);
  micro.SetSecondsPerStatus(3);  // finer steps: the hysteresis is 1 C
  ASSERT_TRUE(WaitFor([&] { return w->fanPercentLast.load() == 70 && micro.Snapshot().fanOutput[0] == 70; }, 60000))
      << "heat sink " << micro.Truth().heatSinkC;
  std::string log = Log();

  // The controller's own account of each fan command: speed and the temperature it acted on.
  std::regex line(R"(--->1 VENTOLA: (\d+) \(([-\d.]+)°C\))");
  std::vector<int> speeds;
  std::vector<double> temps;
  for (std::sregex_iterator it(log.begin(), log.end(), line), stop; it != stop; ++it) {
    speeds.push_back(std::stoi((*it)[1]));
    temps.push_back(std::stod((*it)[2]));
  }
  ASSERT_EQ(speeds, (std::vector<int>{70, 80, 100, 80, 70})) << log;
  EXPECT_GE(temps[1], 50);
  EXPECT_GE(temps[2], 55);
  EXPECT_LT(temps[3], 54);  // down from 100 % only 1 C below its row's 55 C
  EXPECT_GE(temps[3], 53);  // ... and at once then
  EXPECT_LT(temps[4], 49);
  EXPECT_GE(temps[4], 48);
  std::vector<std::string> fans;
  for (const std::string& c : CommandsSince(0))
    if (c.rfind("FN", 0) == 0) fans.push_back(c);
  EXPECT_EQ(fans, (std::vector<std::string>{"FN1100;", "FN1070;", "FN1080;", "FN1100;", "FN1080;", "FN1070;"}));
}
