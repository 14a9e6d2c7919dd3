// The start-up tidy of /opt/set: the temporary files of writes that were cut short go, nothing else does.
#include <gtest/gtest.h>

#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/board_commands.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "test_support.h"

namespace {

TEST(SettingsTidy, OnlyTheWritersTemporaryNamesCount) {
  struct Case {
    const char* name;
    bool temporary;
  };
  for (const Case& c : {Case{"setup.txt.tmpA1b2C3", true}, Case{"atu_ant2_b7.txt.tmpzzzzzz", true},
                        Case{"x.tmp000000", true}, Case{"setup.txt", false}, Case{"setup.txt.tmp", false},
                        Case{"setup.txt.tmpA1b2C", false}, Case{"setup.txt.tmpA1b2C34", false},
                        Case{"setup.txt.tmpA1-2C3", false}, Case{"setup.txt.tmpA1b2C.", false},
                        Case{".tmpA1b2C3", false}, Case{"setup.txt.TMPA1b2C3", false},
                        Case{"setup.tmpA1b2C3.txt", false}, Case{"", false}})
    EXPECT_EQ(IsSettingsTemporaryName(c.name), c.temporary) << c.name;
}

// A settings folder after a power cut: two writes left their temporary files. The tidy removes
// exactly those, inside one read-write remount, and leaves everything else, also what only looks
// like one (a folder, a link, a file elsewhere).
TEST(SettingsTidy, RemovesTheLeftoversOfInterruptedWritesAndNothingElse) {
  TempBoardRoot root;
  root.WriteFile("/opt/set/setup.txt", "EnableLinear: 1\n");
  root.WriteFile("/opt/set/setup.txt.tmpA1b2C3", "EnableLin");
  root.WriteFile("/opt/set/atu_ant1.txt.tmp9ZZz0q", "");
  root.WriteFile("/opt/set/notes.tmp", "mine\n");
  root.WriteFile("/opt/set/filter.txt.tmpA1b2C", "mine\n");
  root.WriteFile("/opt/x.txt.tmpA1b2C3", "elsewhere\n");
  mkdir(root.Real("/opt/set/folder.tmpQQQQQQ").c_str(), 0755);
  ASSERT_EQ(symlink("setup.txt", root.Real("/opt/set/link.txt.tmpLLLLLL").c_str()), 0);
  std::string remounts = root.Real("/remounts");
  // The runner keeps the texts' addresses: they live to the end of the test.
  const std::string rw = "echo rw >> '" + remounts + "'", ro = "echo ro >> '" + remounts + "'";
  SetBoardCommandText(BoardCommand::RemountSettingsRw, rw.c_str());
  SetBoardCommandText(BoardCommand::RemountSettingsRo, ro.c_str());
  LogOpen(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RemoveInterruptedWrites(), 2);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(Slurp(remounts), "rw\nro\n");
  EXPECT_NE(log.find("removed /opt/set/setup.txt.tmpA1b2C3, left by an interrupted write"), std::string::npos) << log;
  EXPECT_NE(log.find("removed /opt/set/atu_ant1.txt.tmp9ZZz0q, left by an interrupted write"), std::string::npos)
      << log;
  EXPECT_FALSE(root.Exists("/opt/set/setup.txt.tmpA1b2C3"));
  EXPECT_FALSE(root.Exists("/opt/set/atu_ant1.txt.tmp9ZZz0q"));
  EXPECT_EQ(root.ReadFile("/opt/set/setup.txt"), "EnableLinear: 1\n");
  for (const char* kept : {"/opt/set/notes.tmp", "/opt/set/filter.txt.tmpA1b2C", "/opt/x.txt.tmpA1b2C3",
                           "/opt/set/folder.tmpQQQQQQ", "/opt/set/link.txt.tmpLLLLLL"})
    EXPECT_TRUE(root.Exists(kept)) << kept;

  // Nothing left to remove: the partition is not remounted at all.
  EXPECT_EQ(RemoveInterruptedWrites(), 0);
  EXPECT_EQ(Slurp(remounts), "rw\nro\n");
  UseBoardCommands();
}

// A write really cut short: a child process writing the settings file is killed in the middle
// of it (by the file size limit), as a power cut would stop it. The old file is whole, the
// temporary file is left, and the tidy removes exactly that one.
TEST(SettingsTidy, TheLeftoverOfAKilledWriteIsFoundAndRemoved) {
  TempBoardRoot root;
  root.WriteFile("/opt/set/setup.txt", "EnableLinear: 1\n");
  std::string big(1 << 20, 'x');
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    ReplaceFileSafely(root.Real("/opt/set/setup.txt"), big.data(), big.size(), kSettingsFileMode);
    _exit(0);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGXFSZ) << ws;
  int status;
  std::string before = RunCommand("ls '" + root.Real("/opt/set") + "'", &status);
  ASSERT_EQ(SplitLines(before).size(), 2u) << before;
  LogOpen(false);
  EXPECT_EQ(RemoveInterruptedWrites(), 1);
  EXPECT_EQ(RunCommand("ls '" + root.Real("/opt/set") + "'", &status), "setup.txt\n");
  EXPECT_EQ(root.ReadFile("/opt/set/setup.txt"), "EnableLinear: 1\n");
}

}  // namespace
