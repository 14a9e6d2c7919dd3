// The simulated front-panel buttons: their contacts bounce and settle, the scanner makes one key
// event of every press and hold, and the console and the --combo option drive them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/command_line.h"
#include "record/globals.h"
#include "panel/button_scanner.h"
#include "panel/gpio_lines.h"
#include "panel/gpio_thread.h"
#include "platform/board_clock.h"
#include "platform/gpio_block.h"
#include "sim/amp_micro.h"
#include "sim/gpio_model.h"
#include "sim/neb_transceiver.h"
#include "sim/panel_buttons.h"
#include "sim/sim_console.h"
#include "test_support.h"

namespace {

// The levels of GPIO 0..31 after the edges up to board time atUs, from all released.
uint32_t LevelsAt(const std::vector<ButtonEdge>& edges, int64_t atUs) {
  uint32_t levels = 0xFFFFFFFFu;
  for (const ButtonEdge& e : edges) {
    if (e.atUs > atUs) break;
    levels = e.level != 0 ? levels | (1u << e.pin) : levels & ~(1u << e.pin);
  }
  return levels;
}

struct Recorded {
  int key;
  uint8_t holdFlags;
};
std::vector<Recorded>* g_recorded = nullptr;
int Record(Works*, int key, uint8_t holdFlags) {
  g_recorded->push_back({key, holdFlags});
  return 0;
}

// The pull control sequence of the block (GPPUD, then the clock of the pins in mask, then both
// taken away) with control value pud: 2 pull-up, 1 pull-down, 0 off.
void ClockPull(GpioModel* gpio, uint32_t pud, uint32_t mask) {
  gpio->Write(kGPPUD, pud);
  gpio->Write(kGPPUDCLK0, mask);
  gpio->Write(kGPPUD, 0);
  gpio->Write(kGPPUDCLK0, 0);
}

}  // namespace

// Every change of a contact reaches its level, falls back one to four times and settles at the
// new level within a few milliseconds; the same seed gives the same pattern, other seeds others.
TEST(SimPanelButtons, ContactsBounceAndSettle) {
  int shortest = 1000, longest = 0;
  std::vector<std::vector<int64_t>> patterns;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ContactBounce bounce(seed);
    for (int level : {0, 1}) {
      std::vector<ButtonEdge> edges;
      int64_t settled = bounce.Edges(24, level, 1000, &edges);
      ASSERT_GE(edges.size(), 3u);
      ASSERT_LE(edges.size(), 9u);
      EXPECT_EQ(edges.front().atUs, 1000);
      EXPECT_EQ(edges.back().atUs, settled);
      EXPECT_LE(settled - 1000, kMaxBounceUs);
      for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_EQ(edges[i].pin, 24);
        EXPECT_EQ(edges[i].level, i % 2 == 0 ? level : 1 - level) << i;
        if (i > 0) {
          EXPECT_GE(edges[i].atUs - edges[i - 1].atUs, 50) << i;
        }
      }
      shortest = std::min(shortest, static_cast<int>(edges.size()));
      longest = std::max(longest, static_cast<int>(edges.size()));
      std::vector<int64_t> times;
      for (const ButtonEdge& e : edges) times.push_back(e.atUs);
      patterns.push_back(times);
    }
  }
  EXPECT_EQ(shortest, 3);
  EXPECT_EQ(longest, 9);
  ContactBounce a(77), b(77);
  std::vector<ButtonEdge> ea, eb;
  a.Edges(25, 0, 0, &ea);
  b.Edges(25, 0, 0, &eb);
  ASSERT_EQ(ea.size(), eb.size());
  for (size_t i = 0; i < ea.size(); ++i) EXPECT_EQ(ea[i].atUs, eb[i].atUs);
  std::sort(patterns.begin(), patterns.end());
  EXPECT_GT(std::unique(patterns.begin(), patterns.end()) - patterns.begin(), 300);
}

// Through the scanner, sampled every 2 ms at any phase against the bounce: a press is one press
// event at its release, a hold one hold event; the bounce never makes a second event.
TEST(SimPanelButtons, EveryPressIsOneKeyEvent) {
  struct Case {
    const char* name;
    int key;
    int64_t heldUs;
    uint8_t holdFlags;
  };
  const Case cases[] = {
      {"the console's short press", 3, kShortPressUs, 0x00},
      {"a quick tap", 1, 30000, 0x00},
      {"a hold", 6, 1200000, 0x20},
  };
  std::vector<Recorded> recorded;
  g_recorded = &recorded;
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      for (int64_t phase : {0, 300, 1100, 1999}) {
        SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed << ", phase " << phase);
        TestWorks w;
        ButtonScanner scanner;
        scanner.dispatch = Record;
        recorded.clear();
        ContactBounce bounce(seed);
        std::vector<ButtonEdge> edges = PlanPress(&bounce, c.key, c.heldUs);
        for (int64_t t = phase; t < c.heldUs + 200000; t += 2000) ScanButtons(w.get(), &scanner, LevelsAt(edges, t), t);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].key, c.key);
        EXPECT_EQ(recorded[0].holdFlags, c.holdFlags);
      }
    }
  }
}

// A button is a switch to ground: pressed, its line reads 0; released, the line floats to the
// pull the controller set up. The controller's own set-up gives the pull-ups, so a released key
// reads 1; inputs left without them (or with pull-downs, or the pull-ups switched off again)
// read 0 released, and the controller would see every key pressed.
TEST(SimPanelButtons, AReleasedButtonLeavesItsLineToThePull) {
  struct Case {
    const char* name;
    void (*setUp)(GpioLines* lines, GpioModel* gpio);
    uint32_t released;  // what GPLEV0 shows of the key pins with every key released
  };
  const Case cases[] = {
      {"the controller's set-up", [](GpioLines* lines, GpioModel*) { SetupPanelPins(lines); }, kKeyPinsMask},
      {"inputs without pull-ups",
       [](GpioLines* lines, GpioModel*) {
         for (int k = 0; k < kKeyCount; ++k) SetPinInput(lines, kPinFirstKey + k);
       },
       0},
      {"inputs with pull-downs",
       [](GpioLines* lines, GpioModel* gpio) {
         for (int k = 0; k < kKeyCount; ++k) SetPinInput(lines, kPinFirstKey + k);
         ClockPull(gpio, 1, kKeyPinsMask);
       },
       0},
      {"the pull-ups switched off again",
       [](GpioLines* lines, GpioModel* gpio) {
         SetupPanelPins(lines);
         ClockPull(gpio, 0, kKeyPinsMask);
       },
       0},
  };
  ASSERT_TRUE(SetBoardClockScale(0.05));
  constexpr int kKey = 3;
  constexpr int kPin = kPinFirstKey + kKey - 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpioModel gpio;
    GpioLines lines{&gpio};
    c.setUp(&lines, &gpio);
    PanelButtonsSim buttons([&gpio](int pin, int level) { gpio.DriveInput(pin, level); });
    buttons.Start();
    EXPECT_EQ(gpio.Read(kGPLEV0) & kKeyPinsMask, c.released);
    // Held down: once its bounce is over, its line reads 0 and the others stay as they were.
    gpio.ClearHistory();
    ASSERT_TRUE(buttons.Hold(kKey, 60));
    auto settled = [&] {
      for (const GpioEvent& e : gpio.History())
        if (e.source == GpioEvent::Drive && e.offset == kPin && e.value == 0)
          return BoardNowUs() > e.us + kMaxBounceUs;
      return false;
    };
    ASSERT_TRUE(WaitUntil(settled, 10000));
    EXPECT_EQ(gpio.Read(kGPLEV0) & kKeyPinsMask, c.released & ~(1u << kPin));
    buttons.Stop();
    EXPECT_EQ(gpio.Read(kGPLEV0) & kKeyPinsMask, c.released);
  }
  SetBoardClockScale(1.0);
}

// The buttons' own thread plays the actions in order on the board clock: the pins move as
// planned, every press with its bounce, the long one held as long as asked. In real time, so
// that a thread of a busy machine that wakes late stays inside the 0.2 s the lengths allow.
TEST(SimPanelButtons, ActionsPlayInOrderOnTheBoardClock) {
  ASSERT_TRUE(SetBoardClockScale(1.0));
  PinRecorder pins;
  std::vector<ButtonEdge> edges;
  {
    PanelButtonsSim buttons(pins.Drive(), 99);
    buttons.Start();
    std::vector<ButtonEdge> start = pins.Take();
    ASSERT_EQ(start.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(start[i].pin, 22 + i);
      EXPECT_EQ(start[i].level, kButtonLetGo);
    }
    EXPECT_TRUE(buttons.Press(3));
    EXPECT_TRUE(buttons.Hold(5, 1.5));
    EXPECT_TRUE(buttons.Press(3));
    ASSERT_TRUE(buttons.WaitIdle(10000));
    edges = pins.Take();
  }
  SetBoardClockScale(1.0);
  ASSERT_FALSE(edges.empty());
  // Runs of one pin; each press is its bounce down, a stretch at 0, its bounce up.
  struct Stretch {
    int pin;
    int64_t downUs;  // last edge to 0
    int64_t upUs;    // first edge to 1 after it
    int edges;
  };
  std::vector<Stretch> presses;
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    while (j < edges.size() && edges[j].pin == edges[i].pin) ++j;
    // Within the run: the longest stretch at 0 is the held button.
    Stretch s{edges[i].pin, 0, 0, static_cast<int>(j - i)};
    for (size_t k = i; k + 1 < j; ++k) {
      if (edges[k].level == 0 && edges[k + 1].atUs - edges[k].atUs > s.upUs - s.downUs) {
        s.downUs = edges[k].atUs;
        s.upUs = edges[k + 1].atUs;
      }
    }
    EXPECT_EQ(edges[j - 1].level, kButtonLetGo);
    presses.push_back(s);
    i = j;
  }
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].pin, 24);
  EXPECT_EQ(presses[1].pin, 26);
  EXPECT_EQ(presses[2].pin, 24);
  for (const Stretch& s : presses) EXPECT_GE(s.edges, 6) << s.pin;  // both changes bounced
  EXPECT_GE(presses[0].upUs - presses[0].downUs, kShortPressUs - kMaxBounceUs);
  EXPECT_LT(presses[0].upUs - presses[0].downUs, kShortPressUs + 200000);
  EXPECT_GE(presses[1].upUs - presses[1].downUs, 1500000 - kMaxBounceUs);
  EXPECT_LT(presses[1].upUs - presses[1].downUs, 1500000 + 200000);
}

// A combination goes down when the start-up phase begins and stays down until it is over; one
// given too late presses nothing; stopping the buttons lets go of every key at once, also in the
// middle of a long hold.
TEST(SimPanelButtons, CombinationSpansTheStartupPhaseAndStopLetsGo) {
  ASSERT_TRUE(SetBoardClockScale(0.05));
  PinRecorder pins;
  std::atomic<bool> begun{false}, over{false};
  int64_t holdGivenUs = 0;
  {
    PanelButtonsSim buttons(pins.Drive());
    buttons.Start();
    ASSERT_TRUE(buttons.HoldThroughStartup({4, 5, 6}, [&] { return begun.load(); }, [&] { return over.load(); }));
    EXPECT_FALSE(buttons.WaitIdle(200));
    EXPECT_EQ(buttons.KeysDown(), 0);
    EXPECT_EQ(pins.Take().size(), 6u);  // only the start's levels
    begun = true;
    EXPECT_FALSE(buttons.WaitIdle(300));
    EXPECT_EQ(buttons.KeysDown(), 0x38);
    over = true;
    ASSERT_TRUE(buttons.WaitIdle(5000));
    EXPECT_EQ(buttons.KeysDown(), 0);
    std::vector<ButtonEdge> combo = pins.Take();
    for (int pin : {25, 26, 27}) {
      SCOPED_TRACE(testing::Message() << "GPIO " << pin);
      std::vector<int> levels;
      for (const ButtonEdge& e : combo)
        if (e.pin == pin) levels.push_back(e.level);
      ASSERT_GE(levels.size(), 6u);  // down and up, each with its bounce
      EXPECT_EQ(levels.front(), 0);
      EXPECT_EQ(levels.back(), kButtonLetGo);
    }
    for (const ButtonEdge& e : combo) EXPECT_GE(e.pin, 25);
    ASSERT_TRUE(buttons.HoldThroughStartup({3, 4}, [] { return false; }, [] { return true; }));
    ASSERT_TRUE(buttons.WaitIdle(5000));
    EXPECT_TRUE(pins.Take().empty());
    holdGivenUs = BoardNowUs();
    ASSERT_TRUE(buttons.Hold(2, 60));
    EXPECT_FALSE(buttons.WaitIdle(200));
    EXPECT_EQ(buttons.KeysDown(), 0x02);
    buttons.Stop();
    EXPECT_EQ(buttons.KeysDown(), 0);
  }
  SetBoardClockScale(1.0);
  uint32_t released = 0;
  for (const ButtonEdge& e : pins.Take()) {
    released = e.level == kButtonLetGo ? released | (1u << e.pin) : released & ~(1u << e.pin);
    if (e.pin == 23) {
      EXPECT_LT(e.atUs, holdGivenUs + 60000000) << "the hold was not cut short";
    }
  }
  EXPECT_EQ(released & kKeyPinsMask, kKeyPinsMask);
  // Wrong keys are refused.
  PanelButtonsSim buttons(pins.Drive());
  EXPECT_FALSE(buttons.Press(0));
  EXPECT_FALSE(buttons.Press(7));
  EXPECT_FALSE(buttons.Hold(3, 0));
  EXPECT_FALSE(buttons.Hold(3, 61));
  auto yes = [] { return true; };
  EXPECT_FALSE(buttons.HoldThroughStartup({}, yes, yes));
  EXPECT_FALSE(buttons.HoldThroughStartup({4, 4}, yes, yes));
  EXPECT_FALSE(buttons.HoldThroughStartup({4, 7}, yes, yes));
}

// The console's lines of the buttons and their answers.
TEST(SimPanelButtons, ConsoleLines) {
  TestWorks w;
  AmpMicroSim amp;
  NebTransceiverSim neb;
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  PinRecorder pins;
  PanelButtonsSim buttons(pins.Drive());
  SimConsole console(w.get(), &amp, &neb, out);
  AddPanelButtonCommands(&console, &buttons, w.get());
  w->startupDone = 0;
  w->EnableDebug = 1;
  struct Case {
    const char* line;
    const char* answer;
  };
  const Case cases[] = {
      {"press 3", "press 3\n"},
      {"press 7", "error: "},
      {"press", "error: "},
      {"press 3 4", "error: "},
      {"hold 1 2.5", "hold 1 for 2.5 s\n"},
      {"hold 1", "error: "},
      {"hold 1 0", "error: "},
      {"hold 1 90", "error: "},
      {"hold 1 2s", "error: "},
      {"combo 4 5 6", "combo 4 5 6: held through the start-up phase\n"},
      {"combo 4 4", "error: "},
      {"combo 3 x", "error: "},
      {"combo", "error: "},
      {"panel", "panel: keys down none  debug 1  advanced menu 0  shutdown 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string answer = console.Command(c.line);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    EXPECT_EQ(answer.back(), '\n');
  }
  w->startupDone = 1;
  EXPECT_EQ(console.Command("combo 3 4").rfind("error: the start-up phase is over", 0), 0u);
  EXPECT_NE(console.Command("help").find("combo K K ..."), std::string::npos);
  fclose(out);
}

// The --combo option of vexmor-sim: different keys 1..6 separated by commas.
TEST(SimPanelButtons, ComboOption) {
  struct Case {
    std::vector<const char*> args;
    bool simulatedBoard;
    bool ok;
    std::vector<int> combo;
  };
  const Case cases[] = {
      {{"--combo", "4,5,6"}, true, true, {4, 5, 6}},
      {{"--combo", "3,4"}, true, true, {3, 4}},
      {{"--combo", "2"}, true, true, {2}},
      {{"--combo", "3,3"}, true, false, {}},
      {{"--combo", "0,1"}, true, false, {}},
      {{"--combo", "3,7"}, true, false, {}},
      {{"--combo", "3,"}, true, false, {}},
      {{"--combo", "34"}, true, false, {}},
      {{"--combo", ""}, true, false, {}},
      {{"--combo"}, true, false, {}},
      {{"--combo", "3,4"}, false, false, {}},  // the controller has real buttons
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("vexmor-sim")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    SCOPED_TRACE(testing::Message() << (c.args.size() > 1 ? c.args[1] : "(no value)"));
    CommandLine options;
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &options, c.simulatedBoard), c.ok)
        << options.error;
    if (c.ok) {
      EXPECT_EQ(options.combo, c.combo);
    } else {
      EXPECT_FALSE(options.error.empty());
    }
  }
}

// vexmor-sim as a user runs it: keys 4, 5 and 6 held through the start-up phase turn the debug
// mode on without acting as keys; then the console's press and hold reach the key dispatcher,
// each once, through the GPIO block and the button thread.
TEST(SimPanelButtons, ConsoleKeysReachTheDispatcherOfVexmorSim) {
  TempBoardRoot root(false);
  std::string err = root.path() + ".err";
  int input = -1;
  pid_t pid = Spawn({VEXMOR_SIM_BIN, "--root", root.path(), "--clock-scale", "0.25", "--combo", "4,5,6"}, err, &input);
  ASSERT_GT(pid, 0);
  auto type = [&](const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  EXPECT_TRUE(WaitForText(err, "front-panel keys 4 5 6 held down through the start-up phase", 30)) << Slurp(err);
  EXPECT_TRUE(WaitForText(err, "Start Locale", 120)) << Slurp(err);
  type("press 3");
  type("hold 2 1");
  type("press 6");
  EXPECT_TRUE(WaitForText(err, "key 6 press", 60)) << Slurp(err);
  type("panel");
  EXPECT_TRUE(WaitForText(err, "panel: keys down none  debug 1  advanced menu 0  shutdown 0", 30)) << Slurp(err);
  close(input);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> keys;
  for (const std::string& line : SplitLines(Slurp(err)))
    if (line.rfind("key ", 0) == 0) keys.push_back(line);
  EXPECT_EQ(keys, (std::vector<std::string>{"key 3 press", "key 2 hold", "key 6 press"})) << Slurp(err);
  unlink(err.c_str());
}
