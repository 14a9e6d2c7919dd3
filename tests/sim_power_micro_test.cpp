// The simulated power micro-controller on the GPIO model, driven by the controller's own link: its answers, the supplies under load, the mode, switching off; and on vexmor-sim, as the controller sees it.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "amplifier/error_codes.h"
#include "amplifier/telemetry.h"
#include "panel/gpio_lines.h"
#include "panel/gpio_thread.h"
#include "panel/screen_draw.h"
#include "panel/tiny_link.h"
#include "platform/board_clock.h"
#include "sim/amp_micro.h"
#include "sim/gpio_model.h"
#include "sim/power_micro.h"
#include "ampctl_client.h"
#include "panel_picture.h"
#include "remote_client.h"
#include "std_regex.h"
#include "test_support.h"

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The controller's end of the link on a model with the micro attached; board time steps through
// the link's waits at once.
class PowerMicroOnModel : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockStepping(true);
    lines.block = &gpio;
    SetupPanelPins(&lines);
  }
  void TearDown() override { SetBoardClockScale(1.0); }
  // The controller's conversion of a supply reading on a board of this model.
  double Volts(int watts, uint8_t raw) {
    w->ee2Byte1 = watts == 120 ? '1' : '0';
    return CalvTensVadcAmp(w.get(), raw);
  }

  GpioModel gpio;
  GpioLines lines;
  TestWorks w;
};

struct AnswerCase {
  int watts;
  uint8_t command;
  double volts;  // what the controller makes of the answer's low eight bits; below 0: not a supply
  uint16_t answer;
};

class PowerMicroAnswers : public PowerMicroOnModel, public ::testing::WithParamInterface<AnswerCase> {};

// Each command gets its answer: the firmware version, the supplies through the board's divider
// (which the controller's conversion turns back into their volts, within one step), the status.
TEST_P(PowerMicroAnswers, AnswerOfEachCommand) {
  const AnswerCase& c = GetParam();
  PowerMicroSim micro(&gpio, c.watts);
  uint16_t answer = TinyExchange(&lines, c.command);
  if (c.volts < 0) {
    EXPECT_EQ(answer, c.answer);
  } else {
    EXPECT_EQ(answer >> 8, c.command & 0x0F);
    double step = c.watts == 120 ? 0.26 : 0.09;
    EXPECT_NEAR(Volts(c.watts, static_cast<uint8_t>(answer & 0xFF)), c.volts, step / 2) << answer;
  }
  EXPECT_EQ(micro.Received(), (std::vector<uint8_t>{c.command}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PowerMicroAnswers,
    ::testing::Values(AnswerCase{60, 0xB0, -1, 0x009}, AnswerCase{60, 0xD0, -1, 0x009},
                      AnswerCase{60, 0xD1, 12.05, 0}, AnswerCase{60, 0xD2, 15.10, 0}, AnswerCase{60, 0xD3, 13.8, 0},
                      AnswerCase{120, 0xD1, 12.05, 0}, AnswerCase{120, 0xD2, 15.10, 0},
                      AnswerCase{120, 0xD3, 48.0, 0}, AnswerCase{60, 0xD5, -1, 0x500},
                      AnswerCase{60, 0xB5, -1, 0x500}, AnswerCase{60, 0xC5, -1, 0x500},
                      AnswerCase{60, 0x95, -1, 0x501}, AnswerCase{60, 0xA5, -1, 0x500},
                      AnswerCase{60, 0xD4, -1, 0x400}),
    [](const ::testing::TestParamInfo<AnswerCase>& param) {
      return "W" + std::to_string(param.param.watts) + "Cmd" + std::to_string(param.param.command);
    });

// The amplifier supply sags with the drain current across its source resistance; the
// regulated 12 V and 15 V hardly move.
TEST_F(PowerMicroOnModel, SuppliesFollowTheLoad) {
  PowerMicroSim micro(&gpio, 60);
  double amps = 0;
  micro.SetLoadSource([&] { return amps; });
  struct Row {
    double amps, vamp;
  };
  for (Row r : {Row{0, 13.8}, Row{4, 13.6}, Row{8, 13.4}, Row{16, 13.0}}) {
    amps = r.amps;
    EXPECT_NEAR(Volts(60, static_cast<uint8_t>(TinyExchange(&lines, 0xD3))), r.vamp, 0.045) << r.amps << " A";
    EXPECT_NEAR(Volts(60, static_cast<uint8_t>(TinyExchange(&lines, 0xD1))), 12.05 - 0.01 * r.amps, 0.045);
    EXPECT_NEAR(Volts(60, static_cast<uint8_t>(TinyExchange(&lines, 0xD2))), 15.10 - 0.015 * r.amps, 0.045);
  }
}

// With the simulated amplifier behind it: keyed with drive through the stage, the drain current
// pulls the amplifier supply down; unkeyed it is back.
TEST_F(PowerMicroOnModel, AmplifierSupplySagsWhileTheAmplifierTransmits) {
  SetBoardClockScale(1.0);  // the amplifier's serial line runs in real time
  TempBoardRoot root;
  AmpMicroSim amp(60);
  ASSERT_TRUE(amp.Start());
  amp.SetTimeScale(0);
  RawLine line(amp.DevicePath());
  ASSERT_EQ(line.Ask("AB0;"), "AB0;");
  SetBoardClockStepping(true);
  PowerMicroSim micro(&gpio, 60);
  micro.SetLoadSource([&] { return amp.Truth().op.drainA; });

  double idle = Volts(60, static_cast<uint8_t>(TinyExchange(&lines, 0xD3)));
  amp.SetDrive(2.0);
  amp.SetTransmitting(true);
  double drain = amp.Truth().op.drainA;
  double keyed = Volts(60, static_cast<uint8_t>(TinyExchange(&lines, 0xD3)));
  amp.SetTransmitting(false);
  double after = Volts(60, static_cast<uint8_t>(TinyExchange(&lines, 0xD3)));
  EXPECT_GT(drain, 3.0);
  EXPECT_NEAR(idle, 13.8, 0.045);
  EXPECT_NEAR(keyed, 13.8 - 0.05 * drain, 0.045);
  EXPECT_LT(keyed, idle - 0.1);
  EXPECT_EQ(after, idle);
  SetBoardClockScale(1.0);
  amp.Stop();
}

// 0x95 sets remote mode and 0xA5 local mode; the status answered shows it in bit 0, the answer
// to the mode command itself already.
TEST_F(PowerMicroOnModel, RemoteAndLocalMode) {
  PowerMicroSim micro(&gpio, 60);
  struct Step {
    uint8_t command;
    uint16_t answer;
    bool remote;
  };
  for (Step s : {Step{0xD5, 0x500, false}, Step{0x95, 0x501, true}, Step{0xD5, 0x501, true},
                 Step{0xC5, 0x501, true}, Step{0xA5, 0x500, false}, Step{0xD5, 0x500, false}}) {
    EXPECT_EQ(TinyExchange(&lines, s.command), s.answer) << std::hex << int(s.command);
    EXPECT_EQ(micro.Remote(), s.remote) << std::hex << int(s.command);
  }
}

// 0x85 cuts the supplies once its answer is out: the power-off action runs on the controller's
// thread after the twentieth clock, and only for 0x85.
TEST_F(PowerMicroOnModel, SwitchOffRunsThePowerOffActionAfterTheAnswer) {
  PowerMicroSim micro(&gpio, 60);
  std::vector<int> clocksAtCut;
  micro.SetPowerOff([&] {
    int falls = 0;
    std::vector<PinState> clock = gpio.PinHistory(kPinTinyClock);
    for (size_t i = 1; i < clock.size(); ++i) falls += clock[i].level == 0 && clock[i - 1].level == 1;
    clocksAtCut.push_back(falls);
  });
  for (uint8_t c : {0xD5, 0x95, 0xA5, 0xC5}) TinyExchange(&lines, c);
  EXPECT_TRUE(clocksAtCut.empty());
  gpio.ClearHistory();
  EXPECT_EQ(TinyExchange(&lines, 0x85), 0x500);
  EXPECT_EQ(clocksAtCut, (std::vector<int>{20}));
  EXPECT_EQ(micro.PowerOffs(), 1);
}

// A micro that does not answer leaves GPIO 4 undriven (it has no pull-up): the controller
// stores the zeros it reads, like any answer.
TEST_F(PowerMicroOnModel, SilentMicroAnswersZeros) {
  PowerMicroSim micro(&gpio, 60);
  micro.SetSilent(true);
  w->tinyCmd = 0xD1;
  w->TinyV12 = 0x55;
  TinyLink link;
  link.lines = &lines;
  TinyTransaction(w.get(), &link);
  EXPECT_EQ(w->TinyV12, 0);
  EXPECT_EQ(micro.Received(), (std::vector<uint8_t>{0xD1}));
}

// A command broken off half-way (the clock left high for longer than a transaction ever does)
// is dropped: the next command is received whole and answered.
TEST_F(PowerMicroOnModel, HalfCommandIsDroppedAfterAPause) {
  PowerMicroSim micro(&gpio, 60);
  for (int bit = 0; bit < 3; ++bit) {
    DrivePin(&lines, kPinTinyClock, 1);
    BoardSleepUs(200);
    DrivePin(&lines, kPinTinyData, bit & 1);
    BoardSleepUs(200);
    DrivePin(&lines, kPinTinyClock, 0);
    BoardSleepUs(200);
  }
  DrivePin(&lines, kPinTinyClock, 1);
  BoardSleepUs(PowerMicroSim::kResyncUs + 1000);
  EXPECT_EQ(TinyExchange(&lines, 0xB0), 0x009);
  EXPECT_EQ(micro.Received(), (std::vector<uint8_t>{0xB0}));
}

// ---- on vexmor-sim, as a user runs it ----

// The controller's start-up commands reach the micro in order: the first version read, 0xC5
// twice, 0xB5 twice from the splash, and, the micro being in remote mode from before, 0xA5
// twice for the local start. The readings reach the controller's fields: the information file
// shows the supplies in volts.
TEST(SimPowerMicro, StartUpCommandsAndSupplyReadingsOnVexmorSim) {
  TempBoardRoot root(false);
  std::string err = root.path() + ".err";
  int input = -1;
  pid_t pid = Spawn({VEXMOR_SIM_BIN, "--root", root.path(), "--clock-scale", "0.25"}, err, &input);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForText(err, "************Force Local 1", 60)) << Slurp(err);
  ASSERT_TRUE(WaitForText(err, "CmandoTinyconAttesaStato stato: ...0\n", 30)) << Slurp(err);
  std::string line = "tiny\n";
  ASSERT_EQ(write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  EXPECT_TRUE(WaitForText(err, "local, 12 V 12.0 V (142), 15 V 15.1 V (178), amplifier 13.8 V (163), "
                               "commands B0 C5 C5 B5 B5 A5 A5\n", 30))
      << Slurp(err);
  std::string info = root.Real("/opt/set/info.txt");
  // The file is written every two board minutes (30 s here): on a busy machine the first one can
  // come before the readings, so the wait spans two of them.
  EXPECT_TRUE(WaitForText(info, "ver. 9, V12: 12.0V, V15: 15.1V, Vamp: 13.8V\n", 75)) << Slurp(info);
  close(input);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  unlink(err.c_str());
}

// The power micro falls silent and answers again, on vexmor-sim: the error list, and with it the
// board's status line, the status text's error byte, the control port's warnings and the panel's
// error box, has the power micro's communication error while it is silent and nothing before and
// after; the silence and the end of it are logged once each.
TEST(SimPowerMicro, ASilentMicroIsShownAsAnErrorUntilItAnswersAgain) {
  SimProgram sim({"--clock-scale", "0.2", "--remote", "0", "--ampctl", "0"});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Control port listening on ", 60)) << sim.Log();
  std::smatch m;
  std::string log = sim.Log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("Control port listening on 127\\.0\\.0\\.1:(\\d+)")));
  const int control = std::stoi(m[1]);
  SimStatusTexts status;
  ASSERT_TRUE(status.Open(&sim)) << sim.Log();
  PanelFonts fonts;  // for the error box's reference texts
  ASSERT_TRUE(fonts.ok());
  const std::string shot = fonts.path() + "/panel.png";
  const char kNoError = '0';
  const char kSilentError = static_cast<char>(kErrPowerMicroComm + 1);
  auto errorByte = [&](char wanted, std::string* text) {
    return status.WaitFor([&](const std::string& t) { return t.size() > 42 && t[42] == wanted; }, text);
  };
  auto panel = [&](int nth) {
    sim.Type("shot " + shot);
    EXPECT_TRUE(WaitUntil([&] {
      std::string all = sim.Log();
      size_t n = 0;
      for (size_t at = all.find("shot " + shot); at != std::string::npos; at = all.find("shot " + shot, at + 1)) ++n;
      return n >= static_cast<size_t>(nth);
    }, 10000));
    return ReadPicture(shot);
  };
  auto errorBox = [](const Picture& pic) {
    return PictureShows(pic, 667, 372, 794, 414,
                        {{"Comm", kSlotRegular18, 669, 390, kFullWhite.r, kFullWhite.g, kFullWhite.b},
                         {"Err PW", kSlotRegular18, 669, 410, kFullWhite.r, kFullWhite.g, kFullWhite.b}});
  };

  // While the micro answers: a whole poll cycle and more without an error.
  ASSERT_TRUE(sim.Shows("CmandoTinyconAttesaStato stato: ...0\n", 60)) << sim.Log();
  size_t from = sim.Log().size();
  ASSERT_TRUE(WaitUntil([&] { return Count(sim.Log().substr(from), "[sim] ") >= 5; }, 30000));
  std::string text;
  EXPECT_TRUE(errorByte(kNoError, &text)) << text;
  EXPECT_EQ(AmpctlValue(control, "l WARNING"), "None");
  EXPECT_EQ(sim.Log().find("TINY: no answer"), std::string::npos);

  from = sim.Log().size();
  sim.Type("tiny silent on");
  ASSERT_TRUE(sim.Shows("tiny: silent on\n", 10));
  EXPECT_TRUE(sim.Shows("errors 28  ", 60)) << sim.Log().substr(from);
  EXPECT_TRUE(errorByte(kSilentError, &text)) << static_cast<int>(text.size() > 42 ? text[42] : 0);
  EXPECT_EQ(AmpctlValue(control, "l WARNING"), "Comm Err PW");
  EXPECT_EQ(AmpctlValue(control, "l FAULT"), "No Fault");
  EXPECT_TRUE(errorBox(panel(1)));
  // The silence goes on for many more exchanges.
  size_t lines = Count(sim.Log().substr(from), "errors 28  ");
  ASSERT_TRUE(WaitUntil([&] { return Count(sim.Log().substr(from), "errors 28  ") >= lines + 5; }, 30000));

  sim.Type("tiny silent off");
  ASSERT_TRUE(sim.Shows("tiny: silent off\n", 10));
  EXPECT_TRUE(errorByte(kNoError, &text)) << text;
  EXPECT_TRUE(WaitUntil([&] { return AmpctlValue(control, "l WARNING") == "None"; }, 20000));
  size_t answered = sim.Log().size();
  ASSERT_TRUE(WaitUntil([&] { return Count(sim.Log().substr(answered), "[sim] ") >= 3; }, 30000));
  EXPECT_EQ(Count(sim.Log().substr(answered), "errors 28  "), 0u);
  EXPECT_FALSE(errorBox(panel(2)));

  log = sim.Log().substr(from);
  EXPECT_EQ(Count(log, "TINY: no answer from the power micro-controller"), 1u) << log;
  EXPECT_EQ(Count(log, "TINY: the power micro-controller answers again"), 1u) << log;
  EXPECT_EQ(Count(log, "Add: N: 1 err:28\n"), 1u) << log;
}

}  // namespace
