// Tests of the bounded board-command runner: the lines it hands over, and the stop of a command that does not end.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/board_clock.h"
#include "platform/board_command_bounded.h"
#include "platform/board_commands.h"
#include "test_support.h"

namespace {

struct Ran {
  BoundedRun run;
  std::vector<std::string> lines;
};

Ran RunText(const char* text, int64_t limitMs, size_t lineSize = 32) {
  SetBoardCommandText(BoardCommand::LanProbe, text);
  Ran r;
  r.run = RunBoardCommandBounded(BoardCommand::LanProbe, limitMs, lineSize,
                                 [&](const char* line) { r.lines.emplace_back(line); });
  UseBoardCommands();
  return r;
}

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
// No process of the group runs any more (one that has ended but waits for its new parent to
// collect it counts as gone).
bool GroupGone(pid_t group) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool gone = true;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = Slurp(std::string("/proc/") + e->d_name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group && state != 'Z')
      gone = false;
  }
  closedir(proc);
  return gone;
}

}  // namespace

TEST(BoardCommandBounded, HandsOverEveryLineAndTheExitStatus) {
  TempBoardRoot root;
  struct Case {
    const char* text;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"printf 'one\\ntwo\\n'", 0, {"one", "two"}},
      {"printf 'last line without end'", 0, {"last line witho"}},
      {"printf '\\n\\nx\\n'; exit 3", 3, {"", "", "x"}},
      {"printf 'a-line-far-longer-than-the-room\\nnext\\n'", 0, {"a-line-far-long", "next"}},
      {"true", 0, {}},
      {"kill -TERM $$", 128 + SIGTERM, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Ran r = RunText(c.text, 10000, 16);
    EXPECT_FALSE(r.run.timedOut);
    EXPECT_EQ(r.run.status, c.status);
    EXPECT_EQ(r.lines, c.lines);
  }
}

TEST(BoardCommandBounded, CommandThatNeverEndsIsStoppedWithItsWholeGroup) {
  TempBoardRoot root;
  SetBoardClockScale(0.01);  // the bound of 20 board seconds passes in a fifth of a real second
  std::string pidFile = root.Real("/pid");
  // The first shape keeps the output open, the second closes it and goes on; each leaves a
  // helper of its own running in the background.
  const std::string shapes[] = {
      "echo $$ > '" + pidFile + "'; echo started; sleep 1000 & sleep 1000",
      "echo $$ > '" + pidFile + "'; exec >/dev/null; sleep 1000 & sleep 1000",
  };
  for (const std::string& shape : shapes) {
    SCOPED_TRACE(shape);
    Ran r = RunText(shape.c_str(), 20000);
    EXPECT_TRUE(r.run.timedOut);
    EXPECT_NE(r.run.status, 0);
    pid_t pid = static_cast<pid_t>(std::stol(root.ReadFile("/pid")));
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_TRUE(GroupGone(pid));  // the background sleeps too
  }
  SetBoardClockScale(1.0);
}

TEST(BoardCommandBounded, CallerThatGivesUpStopsTheCommand) {
  TempBoardRoot root;
  SetBoardCommandText(BoardCommand::LanProbe, "echo first; sleep 1000");
  int lines = 0;
  BoundedRun run = RunBoardCommandBounded(BoardCommand::LanProbe, 3600000, 32, [&](const char*) { ++lines; },
                                          [&] { return lines > 0; });
  UseBoardCommands();
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(lines, 1);
}

TEST(BoardCommandBounded, CommandThatCannotRunGivesTheShellsStatus) {
  TempBoardRoot root;
  Ran r = RunText("/nonexistent/command", 10000);
  EXPECT_FALSE(r.run.timedOut);
  EXPECT_EQ(r.run.status, 127);
}

TEST(BoardCommandBounded, CommandGetsNoneOfTheControllersDescriptors) {
  TempBoardRoot root;
  int fd = open("/dev/null", O_RDONLY);  // without close-on-exec, as a serial port may be
  ASSERT_GE(fd, 3);
  std::string text = "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo inherited; else echo closed; fi";
  Ran r = RunText(text.c_str(), 10000);
  close(fd);
  EXPECT_EQ(r.lines, std::vector<std::string>{"closed"});
}
