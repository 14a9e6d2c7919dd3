// Tests of the board's probes: the LAN state and update offer, temperatures, date text and update scripts, parsed and run against the simulated board's stand-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "threads/threads.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "sim/board_probes.h"
#include "system/system_probes.h"
#include "test_support.h"

namespace {

// A board root with the simulated board's probes, and a record with the running versions.
struct ProbeBoard {
  ProbeBoard() {
    std::string message;
    EXPECT_TRUE(InstallSimBoardProbes(&message)) << message;
    snprintf(w->swVersion, sizeof w->swVersion, "01.054");
    snprintf(w->microVersion, sizeof w->microVersion, "001.023");
    w->running = 1;
  }
  TempBoardRoot root;
  TestWorks w;
};

}  // namespace

TEST(SystemProbes, LanProbeOutputGivesTextAndUpdateOffer) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;
    const char* micro;
    const char* text;
    int state;
    bool parsed;
    int fwMajor, fwMinor;
  } cases[] = {
      {"newer UI, firmware new enough", {"01.060 001.023", "LAN OK"}, "001.023", "LAN OK", 1, true, 1, 23},
      {"newer UI needs newer firmware", {"01.060 001.023", "LAN OK"}, "001.020", "LAN OK", 2, true, 1, 23},
      {"UI not newer", {"01.054 001.030", "LAN OK"}, "001.023", "LAN OK", 0, true, 1, 30},
      {"major 10 counts as 1", {"10.055 001.000", "LAN OK"}, "001.023", "LAN OK", 1, true, 1, 0},
      {"newer major", {"02.000    002.001", "LAN OK"}, "001.023", "LAN OK", 2, true, 2, 1},
      {"No connection alone", {"No connection"}, "001.023", "No connection", 0, false, 0, 0},
      {"second character o", {"01.060 001.023", "Connected"}, "001.023", "Connected", 0, false, 0, 0},
      {"nothing printed", {}, "001.023", "No Conn", 0, false, 0, 0},
      {"text cut at a tab", {"01.054 001.023", "LAN 10.0.0.2\textra"}, "001.023", "LAN 10.0.0.2", 0, true, 1, 23},
      {"garbled version line", {"vv.xxx", "LAN OK"}, "001.023", "LAN OK", 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int n = static_cast<int>(c.lines.size());
    LanProbeReport r = ParseLanProbe(n > 0 ? c.lines.front() : "", n > 0 ? c.lines.back() : "", n, "01.054", c.micro);
    EXPECT_STREQ(r.statusText, c.text);
    EXPECT_EQ(r.uiUpdateState, c.state);
    EXPECT_EQ(r.parsed, c.parsed);
    if (c.parsed) {
      EXPECT_EQ(r.fwRequiredMajor, c.fwMajor);
      EXPECT_EQ(r.fwRequiredMinor, c.fwMinor);
    }
  }
}

TEST(SystemProbes, UpdateReportReadsAllokAndZunae) {
  struct Case {
    const char* what;
    std::vector<const char*> lines;
    int result;
  } cases[] = {
      {"progress then ALLOK", {"downloading", "installing", "ALLOK"}, 0},
      {"ZUNAE with 12 at position 10", {"downloading", "ZUNAEerr: 12"}, 12},
      {"later ZUNAE replaces the code", {"ZUNAE err=3", "ZUNAE err=7 again"}, 7},
      {"nothing", {}, -1},
      {"only progress", {"downloading", "ZUNA not quite"}, -1},
      {"ALLOK ends the reading", {"ALLOK done", "ZUNAE err=9"}, 0},
      {"ZUNAE without a code", {"ZUNAE"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateReport r;
    for (const char* line : c.lines) NoteUpdateLine(&r, line);
    EXPECT_EQ(r.result, c.result);
  }
}

TEST(SystemProbes, TemperatureLines) {
  EXPECT_FLOAT_EQ(CpuTempOfLine("48.7"), 48.7f);
  EXPECT_FLOAT_EQ(GpuTempOfLine("temp=47.2'C"), 47.2f);
  EXPECT_FLOAT_EQ(GpuTempOfLine("temp="), 0.0f);
  EXPECT_FLOAT_EQ(CpuTempOfLine("garbage"), 0.0f);
}

TEST(SystemProbes, DateTextChangesAtMostOncePerSecond) {
  setenv("TZ", "UTC", 1);
  tzset();
  TestWorks w;
  const time_t t = 1797638400;  // 2026-12-19 00:00:00 UTC
  EXPECT_TRUE(ReadDataOraAt(w.get(), t));
  EXPECT_STREQ(w->dateTimeText, "2026-12-19 00:00:00");
  strcpy(w->dateTimeText, "mark");
  EXPECT_FALSE(ReadDataOraAt(w.get(), t));  // the same second: not written again
  EXPECT_STREQ(w->dateTimeText, "mark");
  EXPECT_TRUE(ReadDataOraAt(w.get(), t + 1));
  EXPECT_STREQ(w->dateTimeText, "2026-12-19 00:00:01");
}

TEST(SystemProbes, ProbesOfTheSimulatedBoard) {
  ProbeBoard b;
  // Nothing scripted: no network, temperatures unchanged.
  b.w->cpuTemp = 33.0f;
  EXPECT_EQ(ReadLANconnection(b.w.get()), 0);
  EXPECT_STREQ(b.w->lanStatusText, "No Conn");
  EXPECT_EQ(ReadCPUTemp(b.w.get()), 0);
  EXPECT_FLOAT_EQ(b.w->cpuTemp, 33.0f);

  SetSimLan(true, "01.060 001.023");
  SetSimTemperatures(48.7, 47.2);
  ReadLANconnection(b.w.get());
  EXPECT_STREQ(b.w->lanStatusText, "LAN 192.0.2.10");
  EXPECT_EQ(b.w->UiUpdateState, 1);
  EXPECT_EQ(b.w->FwRequiredMinor, 23);
  ReadCPUTemp(b.w.get());
  EXPECT_FLOAT_EQ(b.w->cpuTemp, 48.7f);
  EXPECT_FLOAT_EQ(b.w->cpuTemp2, 47.2f);

  SetSimLan(false, "01.060 001.023");
  ReadLANconnection(b.w.get());
  EXPECT_STREQ(b.w->lanStatusText, "No Conn");
  EXPECT_EQ(b.w->UiUpdateState, 0);
  EXPECT_EQ(b.w->FwRequiredMinor, 23);  // kept from the last probe that read versions

  SetSimLan(true);  // connected, nothing on offer: the one line is no version line
  ReadLANconnection(b.w.get());
  EXPECT_STREQ(b.w->lanStatusText, "LAN 192.0.2.10");
  EXPECT_EQ(b.w->UiUpdateState, 0);
}

TEST(SystemProbes, UpdateScriptsOfTheSimulatedBoard) {
  ProbeBoard b;
  struct Case {
    const char* outcome;
    int result;
  } cases[] = {{"ok", 0}, {"fail 12", 12}, {"silent", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    SetSimUpdate(c.outcome);
    EXPECT_EQ(ReadSystemGetpack(b.w.get()), c.result);
    EXPECT_EQ(ReadSystemGetpack2(b.w.get()), c.result);
  }
}

// A probe that never ends is stopped within its bound: the probe thread ends, the temperature
// probe gives its caller back, and the next probe runs again.
TEST(SystemProbes, HungProbesAreStoppedWithinTheirBound) {
  ProbeBoard b;
  SetBoardClockScale(0.01);  // the bounds pass in a hundredth of their time
  SetSimLan(true, "01.060 001.023");
  SetSimProbesHang(true);
  SetThreadFunction(ThreadId::LANInfo, LANInfoThread);
  b.w->lanInfoTime = 0;
  StartThreadLANinfo(b.w.get());
  EXPECT_TRUE(WaitUntil([&] { return b.w->lanInfoBusy.load() == 1 || b.w->lanInfoTime.load() != 0; }, 5000));
  b.w->cpuTemp = 20.0f;
  ReadCPUTemp(b.w.get());  // returns: its bound has passed
  EXPECT_FLOAT_EQ(b.w->cpuTemp, 20.0f);
  EXPECT_TRUE(WaitUntil([&] { return b.w->lanInfoTime.load() != 0 && b.w->lanInfoBusy.load() == 0; }, 20000));
  pthread_join(thDebug.id, nullptr);
  thDebug.started = false;
  EXPECT_STREQ(b.w->lanStatusText, "No Conn");
  EXPECT_EQ(b.w->UiUpdateState, 0);

  SetSimProbesHang(false);
  EXPECT_EQ(ReadLANconnection(b.w.get()), 0);
  EXPECT_EQ(b.w->UiUpdateState, 1);
  SetThreadFunction(ThreadId::LANInfo, nullptr);
  SetBoardClockScale(1.0);
}

// The board's own scripts (board/ of the repository) print what the controller reads. On a PC
// they read its kernel's files; with no update source configured they fetch nothing.
TEST(SystemProbes, BoardScriptsReportInTheLayoutTheControllerReads) {
  ProbeBoard b;
  const std::string dir = VEXMOR_BOARD_DIR;
  const std::string zuna = dir + "/usr/local/bin/my_zuna", temp = dir + "/usr/local/bin/my_temp",
                    getpack = dir + "/opt/Vexmor/getpack.sh";
  int status = 0;
  std::vector<std::string> lines = SplitLines(RunCommand("'" + temp + "'", &status));
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find_first_of("0123456789"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("temp=", 0), 0u) << lines[1];
  SetBoardCommandText(BoardCommand::TemperatureProbe, temp.c_str());
  b.w->cpuTemp = -100.0f;
  EXPECT_EQ(ReadCPUTemp(b.w.get()), 0);
  EXPECT_FLOAT_EQ(b.w->cpuTemp, strtof(lines[0].c_str(), nullptr));

  lines = SplitLines(RunCommand("'" + zuna + "'", &status));
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 1u);  // no update source: no version line
  EXPECT_TRUE(lines[0] == "No Conn" || lines[0].rfind("LAN ", 0) == 0) << lines[0];
  SetBoardCommandText(BoardCommand::LanProbe, zuna.c_str());
  EXPECT_EQ(ReadLANconnection(b.w.get()), 0);
  EXPECT_EQ(b.w->lanStatusText, lines[0]);
  EXPECT_EQ(b.w->UiUpdateState, 0);

  // Without an update source the update fetches nothing and reports failure 1.
  SetBoardCommandText(BoardCommand::UiUpdate, getpack.c_str());
  EXPECT_EQ(ReadSystemGetpack(b.w.get()), 1);
  UseBoardCommands();
}

// The board's update runs an archive only when its signature verifies with the board's update
// key: a tampered archive, a missing signature or a board without a key install nothing.
TEST(SystemProbes, BoardUpdateRunsOnlyASignedArchive) {
  TempBoardRoot root;
  const std::string getpack = std::string(VEXMOR_BOARD_DIR) + "/opt/Vexmor/getpack.sh";
  const std::string r = root.path();
  int status = 0;
  // A signer's key pair, an archive whose installer leaves a mark, and its signature.
  RunCommand("set -e; cd '" + r + "'; mkdir -p mirror pkg opt/set tmp;"
             "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out signer.pem 2>/dev/null;"
             "openssl pkey -in signer.pem -pubout -out opt/set/update_key.pem;"
             "printf '#!/bin/sh\\ntouch \"$VEXMOR_ROOT/installed\"\\n' > pkg/install.sh; chmod +x pkg/install.sh;"
             "tar -czf mirror/vexmor-ui.tar.gz -C pkg install.sh;"
             "openssl dgst -sha256 -sign signer.pem -out mirror/vexmor-ui.tar.gz.sig mirror/vexmor-ui.tar.gz;"
             "echo \"$PWD/mirror\" > opt/set/update_source",
             &status);
  ASSERT_EQ(status, 0);
  const std::string run = "VEXMOR_ROOT='" + r + "' sh '" + getpack + "'";
  struct Case {
    const char* name;
    const char* prepare;  // shell run in the board root before the update
    const char* report;   // the report's last line begins with this
    bool installed;
  };
  const Case cases[] = {
      {"tampered archive", "cp mirror/vexmor-ui.tar.gz good.tgz; printf x >> mirror/vexmor-ui.tar.gz",
       "ZUNAE err=3", false},
      {"signature missing", "cp good.tgz mirror/vexmor-ui.tar.gz; mv mirror/vexmor-ui.tar.gz.sig good.sig",
       "ZUNAE err=3", false},
      {"no key on the board", "mv good.sig mirror/vexmor-ui.tar.gz.sig; mv opt/set/update_key.pem key.pem",
       "ZUNAE err=3", false},
      {"signed by the key's holder", "mv key.pem opt/set/update_key.pem", "ALLOK", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunCommand("cd '" + r + "' && " + c.prepare, &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines = SplitLines(RunCommand(run, &status));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.report, 0), 0u) << lines.back();
    EXPECT_EQ(root.Exists("/installed"), c.installed);
  }
}
