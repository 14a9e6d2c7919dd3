// Every writer of /opt/set: its remount failure on the channels the file's rules name, and the one lock that keeps a concurrent remount from failing a write.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <string>
#include <thread>

#include "amplifier/calibration.h"
#include "amplifier/thermal.h"
#include "core/info_file.h"
#include "record/setup.h"
#include "record/update_markers.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "test_support.h"
#include "tuner/bank_table.h"
#include "tuner/filter_table.h"
#include "tuner/plot_table.h"
#include "tuner/tune_memory.h"

// A partition that cannot be made writable: the information file, the temperature log, the table
// files and the update marker report it on standard error as well; the settings file and the
// calibration offsets only in the system log.
TEST(SettingsWriters, FailedReadWriteRemountReachesStandardErrorWhereTheFileSaysSo) {
  TempBoardRoot root;
  TestWorks w;
  struct Writer {
    const char* name;
    std::function<void()> write;
    bool onStderr;
  };
  const Writer writers[] = {
      {"setup.txt", [&] { writeSetup(w.get()); }, false},
      {"config_offset.txt", [&] { writeConfigOffset(w.get()); }, false},
      {"info.txt", [&] { WrInfoFile(w.get()); }, true},
      {"LOGtemp.txt line", [&] { LogTempFunction(w.get(), 0); }, true},
      {"LOGtemp.txt restart", [&] { LogTempFunction(w.get(), -1); }, true},
      {"filter.txt", [&] { SaveTabFiltri(w.get()); }, true},
      {"plotter.txt", [&] { SavePlotterFile(w.get()); }, true},
      {"antenna.txt", [&] { SaveTabConfig(w.get(), 0); }, true},
      {"atu_ant1.txt", [&] { SaveTabAtu(w.get(), 0, 0); }, true},
      {"bank file removal", [&] { DeleteFileConf(w.get(), 0, 3); }, true},
      {"update marker", [&] { DeleteLastGoodLink(); }, true},
  };
  SetBoardCommandText(BoardCommand::RemountSettingsRw, "exit 3");
  LogOpen(false);
  for (const Writer& c : writers) {
    testing::internal::CaptureStderr();
    c.write();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("can't mount rw /opt/set/ error 3\n") != std::string::npos, c.onStderr) << c.name << "\n" << err;
  }
  UseBoardCommands();
  EXPECT_FALSE(root.Exists("/opt/set/setup.txt"));
  EXPECT_FALSE(root.Exists(kTempLogPath));
}

// Stand-ins that behave like a partition remounted read-only: while "read-only" the settings
// directory is moved aside, so any write that happens then fails, as on the board. Like mount, a
// remount to the state the partition already has succeeds.
void UseRemountableSettingsPartition() {
  SetBoardCommandText(BoardCommand::RemountSettingsRw,
                      "cd \"${VEXMOR_ROOT:?}/opt\" && { [ ! -d set.ro ] || mv set.ro set; } && test -d set");
  SetBoardCommandText(BoardCommand::RemountSettingsRo,
                      "cd \"${VEXMOR_ROOT:?}/opt\" && { [ ! -d set ] || mv set set.ro; }");
}

// The update marker's removal remounts /opt/set too. Started together with settings writes of
// another thread, round after round, it never makes one of them fail: no remount read-only falls
// into a write.
TEST(SettingsWriters, ConcurrentMarkerRemovalCannotFailASettingsWrite) {
  TempBoardRoot root;
  UseRemountableSettingsPartition();
  constexpr int kRounds = 40;
  std::barrier round(2);
  testing::internal::CaptureStderr();
  std::thread markers([&] {
    for (int i = 0; i < kRounds; ++i) {
      round.arrive_and_wait();
      DeleteLastGoodLink();
    }
  });
  int failed = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::string text = "value " + std::to_string(i) + "\n";
    round.arrive_and_wait();
    if (!WriteSettingsFile("/opt/set/x.txt", text.data(), text.size())) ++failed;
  }
  markers.join();
  testing::internal::GetCapturedStderr();
  UseBoardCommands();
  EXPECT_EQ(failed, 0) << "of " << kRounds << " writes";
  // The partition ends read-only, with the last value in place.
  EXPECT_FALSE(root.Exists("/opt/set"));
  EXPECT_EQ(root.ReadFile("/opt/set.ro/x.txt"), "value 39\n");
}
