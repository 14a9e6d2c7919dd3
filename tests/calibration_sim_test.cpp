// A calibration table cut by a power loss on the simulated board: the cut row is reported, and where its band was the operator is warned on the control port, in the remote status text and on the board's status line, and the log names the thresholds in use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ampctl_client.h"
#include "amplifier/error_codes.h"
#include "remote_client.h"
#include "sim/board_root_setup.h"
#include "std_regex.h"
#include "test_support.h"

namespace {

// The factory table of the simulated 60 W board, as it stores it.
std::string StoredTable() {
  TempBoardRoot root;
  std::string message;
  if (!ShipAmplifierFiles(60, &message)) ADD_FAILURE() << message;
  return root.ReadFile("/opt/set/config.txt");
}

// The table as a power loss leaves it while the row of 15 m is written: the rows before it
// whole, the row itself cut after its fourth field, nothing after it. *line gets the cut row's
// line number.
std::string CutIn15mRow(const std::string& table, int* line) {
  size_t at = table.find("\n19500000 ");
  if (at == std::string::npos) return "";
  ++at;
  *line = 1;
  for (size_t i = 0; i < at; ++i)
    if (table[i] == '\n') ++*line;
  size_t cut = at;
  for (int field = 0; field < 4; ++field) cut = table.find_first_of(" \n", cut + 1);
  return table.substr(0, cut);
}

// The port of a listening line of the log ("Control port listening on 127.0.0.1:PORT"), 0 when
// it did not show.
int PortOf(SimProgram* sim, const char* text, const std::string& pattern) {
  if (!sim->Shows(text, 60)) return 0;
  std::smatch m;
  std::string log = sim->Log();
  if (!std::regex_search(log, m, std::regex(pattern))) return 0;
  return std::stoi(m[1]);
}

// The error byte of the next status text of the remote client; -1 when none came.
int ErrorByteOfNextStatus(RawClient* c) {
  ServerFrame f;
  c->SendBinary("HB00000000");
  if (!c->ReadFrameOfType("ST", &f, 10000) || f.payload.size() < 2 + 43) return -1;
  return static_cast<unsigned char>(f.payload[2 + 42]);
}

}  // namespace

TEST(CalibrationOnSimulatedBoard, RowCutByAPowerLossWarnsWhereItsBandWas) {
  int cutLine = 0;
  std::string table = CutIn15mRow(StoredTable(), &cutLine);
  ASSERT_FALSE(table.empty());
  ASSERT_NE(table.back(), '\n');
  SimProgram sim({"--clock-scale", "0.2", "--ampctl", "0", "--remote", "0"}, {{"/opt/set/config.txt", table}});
  ASSERT_TRUE(sim.ok());
  int port = PortOf(&sim, "Control port listening on ", "Control port listening on 127\\.0\\.0\\.1:(\\d+)");
  ASSERT_GT(port, 0) << sim.Log();
  ASSERT_TRUE(WaitUntil([&] { return AmpctlValue(port, "_").find("micro-controller V") != std::string::npos; }, 60000))
      << sim.Log();
  EXPECT_NE(sim.Log().find("config.txt line " + std::to_string(cutLine) +
                           ": row cut short (4 of 24 fields, no line end): no calibration from 19500000 Hz on"),
            std::string::npos)
      << sim.Log();

  int remotePort = PortOf(&sim, "Listening on port ", "Listening on port (\\d+)");
  ASSERT_GT(remotePort, 0) << sim.Log();
  std::smatch m;
  std::string startLog = sim.Log();
  ASSERT_TRUE(std::regex_search(startLog, m, std::regex("passphrase +(\\S+)"))) << startLog;
  RawClient remote;
  ASSERT_TRUE(remote.Connect(remotePort));
  ASSERT_FALSE(remote.Handshake(LegacyRequest("dGhlIHNhbXBsZSBub25jZQ==", remotePort), 20000).empty());
  ASSERT_TRUE(remote.SendText(m[1]));

  // 40 m has its row: its thresholds go out, no warning.
  sim.Type("trace on");
  size_t from = sim.Log().size();
  sim.Type("freq 7074000");
  ASSERT_TRUE(WaitUntil([&] { return sim.Log().find("amp< TS", from) != std::string::npos; }, 20000)) << sim.Log();
  ASSERT_TRUE(WaitUntil([&] { return AmpctlValue(port, "f") == "7074000"; }, 20000));
  EXPECT_EQ(AmpctlValue(port, "l WARNING").find("Calib warn"), std::string::npos);

  // 15 m lost its row: the warning on the control port, in the status text and on the board's
  // status line; the log names the thresholds the amplifier keeps, those sent for 40 m.
  sim.Type("freq 21074000");
  std::string warning;
  EXPECT_TRUE(WaitUntil([&] { return (warning = AmpctlValue(port, "l WARNING")).find("Calib warn this freq") !=
                                     std::string::npos; }, 20000))
      << warning;
  EXPECT_TRUE(WaitUntil([&] { return ErrorByteOfNextStatus(&remote) == kErrNoCalibration + 1; }, 20000));
  EXPECT_TRUE(sim.Shows("[sim] 21.074000 MHz")) << sim.Log();
  std::string log = sim.Log();
  std::regex noRow("config\\.txt has no row for 21074000 Hz: factors 1\\.0; thresholds in use, as last sent \\(counts\\): "
                   "input (\\d+), forward (\\d+), reflected (\\d+), current (\\d+)");
  ASSERT_TRUE(std::regex_search(log, m, noRow)) << log;
  std::string before = log.substr(0, static_cast<size_t>(m.position(0)));
  size_t ts = before.rfind("amp< TS");
  ASSERT_NE(ts, std::string::npos) << before;
  char inUse[32];
  snprintf(inUse, sizeof inUse, "amp< TS%04d%04d%04d%04d;", std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
           std::stoi(m[4]));
  EXPECT_EQ(before.substr(ts, strlen(inUse)), inUse);
  EXPECT_TRUE(WaitUntil([&] {
    std::string lines = sim.Log();
    size_t status = lines.rfind("[sim] 21.074000 MHz");
    if (status == std::string::npos) return false;
    std::string line = lines.substr(status, lines.find('\n', status) - status);
    return std::regex_search(line, std::regex("errors( \\d+)* " + std::to_string(kErrNoCalibration) + " "));
  }, 20000)) << sim.Log();
  sim.Type("trace off");
  log = sim.Log();
  EXPECT_EQ(log.find("has no row"), log.rfind("has no row")) << "logged once";

  // Back on 40 m the warning is gone.
  sim.Type("freq 7074000");
  EXPECT_TRUE(WaitUntil([&] { return AmpctlValue(port, "l WARNING").find("Calib warn") == std::string::npos; }, 20000));
  EXPECT_TRUE(WaitUntil([&] { return ErrorByteOfNextStatus(&remote) != kErrNoCalibration + 1; }, 20000));
}
