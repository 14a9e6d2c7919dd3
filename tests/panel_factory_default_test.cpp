// Factory defaults from the settings menu, and power cuts during the saves of the editing screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "record/globals.h"
#include "record/setup.h"
#include "panel/menu_items.h"
#include "panel/menu_model.h"
#include "panel/parameter_edit.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "sim/amp_micro.h"
#include "test_support.h"
#include "tuner/bank_table.h"
#include "tuner/plot_table.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string DumpSetup(const TempBoardRoot& root) {
  int status;
  std::string out = RunCommand(std::string(VEXMOR_BIN) + " --root " + Quote(root.path()) + " --dump-setup", &status);
  EXPECT_EQ(status, 0);
  return out;
}

// The dump without its passphrase line, which the factory default renews.
std::string WithoutPassphrase(const std::string& dump) {
  std::string out;
  for (const std::string& line : SplitLines(dump))
    if (line.rfind("Passphrase: ", 0) != 0) out += line + "\n";
  return out;
}

int Key(Works* w, int item, int key) {
  w->MenuItem = item;
  return ModifyParameter(w, key);
}

}  // namespace

TEST(PanelFactoryDefault, RestartAfterFactoryDefaultShowsTheSettingsOfAFreshBoard) {
  std::string fresh;
  {
    TempBoardRoot empty(false);
    fresh = DumpSetup(empty);
  }
  TempBoardRoot root;
  // Banks with tables and tune memories, and the files the factory default keeps.
  const std::vector<const char*> bankFiles = {"/opt/set/antenna.txt", "/opt/set/antenna_b3.txt",
                                              "/opt/set/atu_ant1.txt", "/opt/set/atu_ant2_b7.txt",
                                              "/opt/set/atu_ant3_b19.txt"};
  for (const char* f : bankFiles) root.WriteFile(f, "!Neb\n");
  const std::vector<std::pair<const char*, const char*>> kept = {
      {"/opt/set/filter.txt", "; filters\n1800000\t\t2000000\t\t1 \n"},
      {"/opt/set/plotter.txt", "-50 5 10 1.0\n"},
      {"/opt/set/name.txt", "My amplifier\n"},
      {"/opt/set/config.txt", "thresholds\n"}};
  for (const auto& [path, text] : kept) root.WriteFile(path, text);
  {
    TestWorks w;
    readSetup(w.get());
    w->screen = Screen::MenuEdit;
    // A user's settings: several items changed and confirmed, a passphrase, another bank.
    Key(w.get(), 0, kEditPlus);
    Key(w.get(), 0, kEditEnter);
    Key(w.get(), 10, kEditPlus);
    Key(w.get(), 10, kEditEnter);
    Key(w.get(), 16, kEditPlus);
    Key(w.get(), 16, kEditEnter);
    Key(w.get(), 29, kEditPlus);
    Key(w.get(), 29, kEditEnter);
    w->NumBanco = 3;
    w->LocalRemote = 1;
    Key(w.get(), 3, kEditPlus);
    Key(w.get(), 3, kEditEnter);
    ASSERT_NE(WithoutPassphrase(DumpSetup(root)), WithoutPassphrase(fresh));
    // The choice at 0: ENTER does nothing.
    std::string before = root.ReadFile(kSetupPath);
    Key(w.get(), 31, kEditEnter);
    EXPECT_EQ(root.ReadFile(kSetupPath), before);
    EXPECT_TRUE(root.Exists("/opt/set/antenna_b3.txt"));
    Key(w.get(), 31, kEditPlus);
    Key(w.get(), 31, kEditEnter);
    EXPECT_EQ(w->FactoryDefaultChoice, 0);
    EXPECT_EQ(w->BandIdxAuto, -1);
    EXPECT_EQ(w->SaveFailed, kSaveFailNone);
    EXPECT_FALSE(DrainQueue(w.get()).empty());  // the start-up commands are queued again
    std::string phrase = w->Passphrase;
    EXPECT_EQ(phrase.size(), 7u);
    EXPECT_EQ(phrase[0], 'A');
  }
  std::string after = DumpSetup(root);
  EXPECT_EQ(WithoutPassphrase(after), WithoutPassphrase(fresh));
  EXPECT_NE(after.find("Passphrase: ********\n"), std::string::npos);
  for (const char* f : bankFiles) EXPECT_FALSE(root.Exists(f)) << f;
  for (const auto& [path, text] : kept) EXPECT_EQ(root.ReadFile(path), text) << path;
}

namespace {

// One kind of save: a change that alternates between two states, and the save. A factory default
// writes the settings file more than once (defaults, then the new passphrase): any complete file
// is one of its states, and it takes long enough that the cuts are spread wider.
struct SaveCase {
  const char* what;
  const char* file;
  std::function<void(Works*, int)> saveState;  // sets state 0 or 1 and saves it
  bool anyCompleteSetup = false;
  int spreadUs = 4000;
};

// A whole settings file: every key once, in the writer's order, each line ended.
bool CompleteSetup(const std::string& file) {
  std::vector<std::string> lines = SplitLines(file);
  if (lines.size() != static_cast<size_t>(kSetupKeyCount) || file.empty() || file.back() != '\n') return false;
  for (int i = 0; i < kSetupKeyCount; ++i)
    if (lines[i].rfind(std::string(kSetupKeys[i].key) + ": ", 0) != 0) return false;
  return true;
}

const std::vector<SaveCase>& SaveCases() {
  static const std::vector<SaveCase> cases = {
      {"settings item", kSetupPath,
       [](Works* w, int state) {
         w->EnablePwrPeak = static_cast<uint8_t>(state);
         Key(w, 6, kEditEnter);
       }},
      {"filter editor", "/opt/set/filter.txt",
       [](Works* w, int state) {
         w->screen = Screen::FilterEdit;
         w->FilterRow = 1;
         w->FilterEditStart = state == 0 ? 3500000 : 3600000;
         w->FilterEditStop = 3800000;
         w->FilterEditEnabled = 1;
         w->FilterEditResult = 0;
         FilterEditorKey(w, 6);
       }},
      {"spectrum editor", "/opt/set/plotter.txt",
       [](Works* w, int state) {
         w->screen = Screen::SpectrumEdit;
         w->PlotFlags = 0;
         w->PlotEditLevel = state == 0 ? -30 : -60;
         w->PlotEditPos = 4;
         w->PlotEditDiv = 10;
         w->PlotEditOffset = 0.0;
         SpectrumEditorKey(w, 6);
       }},
      {"factory default", kSetupPath,
       [](Works* w, int state) {
         if (state == 1) {
           w->FactoryDefaultChoice = 1;
           Key(w, 31, kEditEnter);
           snprintf(w->Passphrase, sizeof w->Passphrase, "Afixed1");
         }
         w->MAXbank = 3 + state;
         Key(w, 0, kEditEnter);
       },
       true, 40000},
  };
  return cases;
}

}  // namespace

TEST(PanelFactoryDefault, PowerCutDuringAnySaveLeavesTheOldOrTheNewFile) {
  for (const SaveCase& c : SaveCases()) {
    SCOPED_TRACE(c.what);
    TempBoardRoot root;
    TestWorks w;
    w->screen = Screen::MenuEdit;
    snprintf(w->Passphrase, sizeof w->Passphrase, "Afixed1");
    c.saveState(w.get(), 1);
    const std::string one = root.ReadFile(c.file);
    c.saveState(w.get(), 0);
    const std::string zero = root.ReadFile(c.file);
    ASSERT_NE(one, zero);
    for (int round = 0; round < 8; ++round) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (int i = 0;; ++i) c.saveState(w.get(), i % 2);
      }
      usleep(static_cast<useconds_t>(5000 + round * c.spreadUs));
      kill(child, SIGKILL);
      int status;
      waitpid(child, &status, 0);
      std::string file = root.ReadFile(c.file);
      if (c.anyCompleteSetup) {
        EXPECT_TRUE(CompleteSetup(file)) << "round " << round << ":\n" << file;
      } else {
        EXPECT_TRUE(file == zero || file == one) << "round " << round << ":\n" << file;
      }
    }
  }
}

TEST(PanelFactoryDefault, AdvancedDefaultResetsRestartsTheMicroAndReboots) {
  SetBoardClockScale(0.01);
  TempBoardRoot root;
  root.WriteFile("/opt/set/antenna_b2.txt", "!Neb\n");
  TestWorks w;
  readSetup(w.get());
  w->screen = Screen::MenuEdit;
  DrainQueue(w.get());
  testing::internal::CaptureStderr();
  Key(w.get(), 36, kEditEnter);  // the choice at 0: nothing
  EXPECT_TRUE(DrainQueue(w.get()).empty());
  EXPECT_TRUE(root.Exists("/opt/set/antenna_b2.txt"));
  Key(w.get(), 36, kEditPlus);
  Key(w.get(), 36, kEditEnter);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->ShutdownState, kShutdownRebooting);  // keys blocked, the power left on
  std::vector<int> queued = DrainQueue(w.get());
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back(), kCmdMicroRestart);  // the micro restart goes after the start-up commands
  EXPECT_FALSE(root.Exists("/opt/set/antenna_b2.txt"));
  EXPECT_NE(log.find("Init Clompete file setup + Var!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("board: reboot requested"), std::string::npos) << log;
  EXPECT_LT(log.find("Init Clompete"), log.find("board: reboot requested"));
  SetBoardClockScale(1.0);
}

// A reboot command that fails leaves the board running on its defaults: the keys work again and
// the failure is in the log.
TEST(PanelFactoryDefault, AdvancedDefaultWhoseRebootFailsGivesTheKeysBack) {
  SetBoardClockScale(0.01);
  TempBoardRoot root;
  UseBoardCommands();
  SetBoardCommandText(BoardCommand::Reboot, "exit 3");
  TestWorks w;
  readSetup(w.get());
  w->screen = Screen::MenuEdit;
  LogOpen(true);
  testing::internal::CaptureStderr();
  Key(w.get(), 36, kEditPlus);
  Key(w.get(), 36, kEditEnter);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  UseBoardCommands();
  SetBoardClockScale(1.0);
  EXPECT_NE(log.find("Init Clompete file setup + Var!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("reboot command failed: status 3"), std::string::npos) << log;
  EXPECT_EQ(w->ShutdownState, kShutdownNone);
}

TEST(PanelFactoryDefault, AdvancedDefaultPutsTheMicroRestartOnTheLineBeforeTheReboot) {
  SetBoardClockScale(0.25);  // the 5 s wait before the reboot lasts 1.25 real s
  TempBoardRoot root;
  TestWorks w;
  InitErrorTable(w.get());
  readSetup(w.get());
  w->screen = Screen::MenuEdit;
  SimAmpLine ampLine{root};
  // The micro's trace goes to a file; the reboot's stand-in copies it, so the copy holds what
  // was on the amplifier line when the reboot ran.
  SetBoardCommandText(BoardCommand::Reboot, "cp \"${VEXMOR_ROOT:?}/amp_trace\" \"${VEXMOR_ROOT:?}/at_reboot\"");
  ampLine.StartLink(w.get());
  ASSERT_TRUE(ampLine.micro.WaitForCommand("FM;", 10000));  // the link polls: nothing is queued
  FILE* trace = fopen(root.Real("/amp_trace").c_str(), "w");
  ASSERT_NE(trace, nullptr);
  setvbuf(trace, nullptr, _IOLBF, 0);
  ampLine.micro.SetTrace(trace);
  testing::internal::CaptureStderr();
  Key(w.get(), 36, kEditPlus);
  Key(w.get(), 36, kEditEnter);  // returns once the reboot has run
  std::string log = testing::internal::GetCapturedStderr();
  ampLine.StopLink();
  ampLine.micro.SetTrace(nullptr);
  fclose(trace);
  UseBoardCommands();
  SetBoardClockScale(1.0);

  ASSERT_TRUE(root.Exists("/at_reboot")) << log;
  std::vector<std::string> sent;  // the commands on the line up to the reboot
  for (const std::string& line : SplitLines(root.ReadFile("/at_reboot")))
    if (line.rfind("amp< ", 0) == 0) sent.push_back(line.substr(5));
  auto at = [&](const std::string& text) { return std::find(sent.begin(), sent.end(), text) - sent.begin(); };
  const long restart = at("MR1;");
  ASSERT_LT(restart, static_cast<long>(sent.size())) << "no restart on the line before the reboot";
  // The reset's start-up list (its last command, the counter multiplier) went out first.
  EXPECT_LT(at("VSM;"), restart);
  EXPECT_LT(at("CM1.000000000;"), restart);
  // The micro took it: a restart puts its relays back to power-on, the reset flag raised again.
  EXPECT_TRUE(ampLine.micro.Snapshot().resetFlag);
  EXPECT_NE(log.find("RESET MICRO: MR1;"), std::string::npos) << log;
}
