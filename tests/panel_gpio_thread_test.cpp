// The button thread on the GPIO register model: the pins' start-up set-up, GPIO 13 and 16 on every pass, the mailbox through the real thread and the simulated power micro, the reboot of "Advanced Default" with the power left on, and a board without the GPIO block.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "record/globals.h"
#include "threads/threads.h"
#include "threads/tiny_mailbox.h"
#include "panel/button_scanner.h"
#include "panel/gpio_lines.h"
#include "panel/gpio_thread.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/gpio_block.h"
#include "platform/log.h"
#include "sim/gpio_model.h"
#include "sim/panel_buttons.h"
#include "sim/power_micro.h"
#include "test_support.h"

namespace {

// The button thread running GPIO(works) on the model, with the power micro on its pins, in real
// time. The standard error of the run (the system log mirrored) is kept.
class ButtonThread : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockScale(1.0);
    UseGpioModel(&gpio);
    tempflag_processextREMLOCOFF = 0;
    LogOpen(true);
    testing::internal::CaptureStderr();
    capturing_ = true;
  }
  void TearDown() override {
    Stop();
    UseGpioModel(nullptr);
    LogOpen(false);
    thrGPIO.started = false;
    tempflag_processextREMLOCOFF = 0;
  }
  void Start() { thread_ = std::thread([this] { GPIO(w.get()); }); }
  // Ends the thread and returns the log of the run.
  std::string Stop() {
    if (thread_.joinable()) {
      w->running = 0;
      thread_.join();
    }
    return TakeLog();
  }
  // The log so far; the capture ends with the first call.
  std::string TakeLog() {
    if (capturing_) log_ = testing::internal::GetCapturedStderr();
    capturing_ = false;
    return log_;
  }
  template <typename F>
  bool Within(int ms, F done) {
    return WaitUntil(done, ms);
  }

  GpioModel gpio{1 << 18};
  PowerMicroSim micro{&gpio, 60};
  TestWorks w;

 private:
  std::thread thread_;
  bool capturing_ = false;
  std::string log_;
};

// The pins in the start-up order: GPIO 4, 6 and 16 outputs, GPIO 13 driven high before it
// becomes an output (so it never shows low), GPIO 22..27 inputs; then the pull-up sequence
// in four writes in direct succession. The log brackets the run.
TEST_F(ButtonThread, StartUpSetsThePinsInOrder) {
  Start();
  ASSERT_TRUE(Within(5000, [&] { return micro.Received().size() >= 2; }));
  std::string log = Stop();

  std::vector<GpioEvent> events = gpio.History();
  std::vector<int> becameOutput;
  uint32_t outputs = 0;
  size_t highBeforeOutput13 = 0, output13 = 0, pullStart = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const GpioEvent& e = events[i];
    for (int pin = 0; pin < 32; ++pin) {
      if ((e.outputs & ~outputs) & (1u << pin)) becameOutput.push_back(pin);
    }
    if (((e.outputs & ~outputs) >> kPinUpdateArmed) & 1) output13 = i;
    outputs = e.outputs;
    if (highBeforeOutput13 == 0 && e.offset == kGPSET0 && ((e.value >> kPinUpdateArmed) & 1)) highBeforeOutput13 = i;
    if (pullStart == 0 && e.offset == kGPPUD) pullStart = i;
  }
  EXPECT_EQ((std::vector<int>{becameOutput.begin(), becameOutput.begin() + 4}), (std::vector<int>{4, 6, 16, 13}));
  EXPECT_LT(highBeforeOutput13, output13);
  for (const PinState& s : gpio.PinHistory(kPinUpdateArmed)) {
    if (s.output) {
      EXPECT_EQ(s.level, 1) << "GPIO 13 low at " << s.us;
    }
  }
  ASSERT_GT(pullStart, output13);
  ASSERT_LT(pullStart + 3, events.size());
  std::vector<std::pair<uint32_t, uint32_t>> pull;
  for (size_t i = pullStart; i < pullStart + 4; ++i) pull.emplace_back(events[i].offset, events[i].value);
  EXPECT_EQ(pull, (std::vector<std::pair<uint32_t, uint32_t>>{
                      {kGPPUD, 2}, {kGPPUDCLK0, 0x0FC00000}, {kGPPUD, 0}, {kGPPUDCLK0, 0}}));
  for (int pin = 22; pin <= 27; ++pin) {
    EXPECT_EQ(gpio.Function(pin), 0) << pin;
    EXPECT_EQ(gpio.Pull(pin), 2) << pin;
    EXPECT_EQ(gpio.Level(pin), 1) << pin;  // released keys read high through their pull-ups
  }
  for (int pin : {4, 6, 13, 16}) EXPECT_TRUE(gpio.IsOutput(pin)) << pin;

  size_t start = log.find("GPIO operations start\n");
  size_t loop = log.find("GPIO loop start\n");
  size_t end = log.find("GPIO operations end\n");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(loop, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(start, loop);
  EXPECT_LT(loop, end);
}

// GPIO 16 goes high at the first pass and stays so; GPIO 13 is low exactly while bit 0 of
// ServiceFlags (a firmware update armed) is set, whatever the other bits.
TEST_F(ButtonThread, Gpio13FollowsTheArmedUpdateAndGpio16StaysHigh) {
  Start();
  struct Row {
    uint8_t flags;
    int level13;
  };
  for (Row r : {Row{1, 0}, Row{8, 1}, Row{9, 0}, Row{0, 1}}) {
    w->ServiceFlags = r.flags;
    EXPECT_TRUE(Within(2000, [&] { return gpio.Level(kPinUpdateArmed) == r.level13; })) << int(r.flags);
  }
  Stop();
  std::vector<PinState> pin16 = gpio.PinHistory(kPinPanelOn);
  ASSERT_FALSE(pin16.empty());
  EXPECT_EQ(pin16.back().level, 1);
  EXPECT_TRUE(pin16.back().output);
  int highs = 0;
  for (const PinState& s : pin16) highs += s.output && s.level == 1;
  EXPECT_EQ(highs, 1) << "GPIO 16 went low while the thread ran";
}

// A mailbox command goes out twice through the real thread; a priority command waiting at the
// same time goes out first and the requester is released only once both of its copies are out.
TEST_F(ButtonThread, MailboxCommandsReachThePowerMicroTwiceAfterAPriorityOne) {
  thrGPIO.started = true;
  Start();
  ASSERT_TRUE(Within(5000, [&] { return !micro.Received().empty(); }));  // the first version read
  EXPECT_TRUE(CmandoTinyconAttesaStato(w.get(), 0xC5));
  EXPECT_EQ(micro.Requests(), (std::vector<uint8_t>{0xB0, 0xC5, 0xC5}));
  micro.ClearReceived();
  tempflag_processextREMLOCOFF = 0x95;
  EXPECT_TRUE(CmandoTinyconAttesaStato(w.get(), 0xB5));
  EXPECT_EQ(micro.Requests(), (std::vector<uint8_t>{0x95, 0xB5, 0xB5}));
  EXPECT_EQ(w->TinyStatus, 0x01);  // remote mode, set by the priority command
  EXPECT_EQ(w->TinyVersion, 9);
  std::string log = Stop();
  EXPECT_NE(log.find("CMD TINY PRIORITY 95\n"), std::string::npos) << log;
}

// "Advanced Default" confirmed with the panel's keys: the board reboots with the keys blocked,
// and the scanner, which goes on running until the reboot ends the program, never sends the
// power micro its power-off command, so the unit comes back up by itself.
TEST_F(ButtonThread, AdvancedDefaultRebootsWithoutSwitchingThePowerOff) {
  SetBoardClockScale(0.25);  // the 5 s wait before the reboot lasts 1.25 real s
  TempBoardRoot root;
  UseBoardCommands();
  SetBoardCommandText(BoardCommand::Reboot, "touch \"${VEXMOR_ROOT:?}/rebooted\"");
  PanelButtonsSim buttons([this](int pin, int level) { gpio.DriveInput(pin, level); });
  buttons.Start();
  w->screen = Screen::MenuEdit;
  w->MenuItem = 36;  // "Advanced Default"
  Start();
  ASSERT_TRUE(Within(5000, [&] { return !micro.Received().empty(); }));
  ASSERT_TRUE(buttons.Press(5));  // "+": the choice "Set Default"
  ASSERT_TRUE(buttons.Press(6));  // ENTER
  ASSERT_TRUE(Within(30000, [&] { return root.Exists("/rebooted"); }));
  EXPECT_EQ(w->ShutdownState.load(), kShutdownRebooting);
  // Past the reboot the scanner keeps choosing transactions: more than a whole poll cycle, and
  // longer than the power-off sequence's 1.5 s before and between its commands.
  const size_t atReboot = micro.Received().size();
  EXPECT_TRUE(Within(60000, [&] { return micro.Received().size() >= atReboot + 8; }));
  ASSERT_TRUE(buttons.Press(4));  // a key meanwhile does nothing
  ASSERT_TRUE(buttons.WaitIdle(10000));
  std::string log = Stop();
  buttons.Stop();
  UseBoardCommands();
  SetBoardClockScale(1.0);

  std::vector<uint8_t> requests = micro.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), kTinyPowerOff), 0);
  EXPECT_EQ(micro.PowerOffs(), 0);
  EXPECT_EQ(w->ShutdownState.load(), kShutdownRebooting);
  EXPECT_NE(log.find("key 6 press\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Init Clompete file setup + Var!\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("key 4 press"), std::string::npos) << log;
  EXPECT_EQ(log.find("SHUT DOWN> SEND TINY CMD"), std::string::npos) << log;
}

// On a board without the GPIO block the thread logs why and ends by itself; the controller keeps
// running, and the mailbox does not wait for a link nobody serves.
TEST_F(ButtonThread, WithoutTheBlockOnlyTheButtonThreadEnds) {
  TempBoardRoot root;  // no device tree: not a Raspberry Pi, so /dev/mem is not tried
  UseGpioModel(nullptr);
  thrGPIO.started = true;
  std::future<void> done = std::async(std::launch::async, [&] { GPIO(w.get()); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(w->running, 1);
  EXPECT_EQ(w->tinyLinkOff, 1);
  EXPECT_FALSE(CmandoTinyconAttesaStato(w.get(), 0xC5));
  EXPECT_EQ(w->TinyMailbox, 0);
  std::string log = TakeLog();
  EXPECT_NE(log.find("can't open /dev/mem"), std::string::npos) << log;
  EXPECT_NE(log.find("command c5 skipped"), std::string::npos) << log;
  EXPECT_EQ(log.find("GPIO loop start"), std::string::npos) << log;
}

}  // namespace
