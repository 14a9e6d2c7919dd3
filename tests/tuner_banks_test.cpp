// Memory banks and the frequency-change handling: antenna table files, bank change and copy, the band row's commands in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "record/setup.h"
#include "threads/threads.h"
#include "platform/log.h"
#include "transceiver/ext_io.h"
#include "tuner/bank_table.h"
#include "tuner/frequency_change.h"
#include "tuner/tune_memory.h"
#include "test_support.h"

namespace {

const char* const kThreeBands =
    "!Gen\n"
    "; station A\n"
    "160m 1800000 2000000 1 2 0 1 2.5\n"
    "80m 0x3500000 3800000 0 1 1 0 0.0\n"
    "40mLongLabel 7000000 7200000 1 3 0 3 0.15\r\n";

}  // namespace

TEST(Banks, FileNamesByBankNumber) {
  struct Case {
    int bank;
    const char* antenna;
    const char* tune2;
  };
  for (Case c : {Case{0, "/opt/set/antenna.txt", "/opt/set/atu_ant2.txt"},
                 Case{1, "/opt/set/antenna_b1.txt", "/opt/set/atu_ant2_b1.txt"},
                 Case{19, "/opt/set/antenna_b19.txt", "/opt/set/atu_ant2_b19.txt"},
                 Case{20, "/opt/set/antenna.txt", "/opt/set/atu_ant2.txt"}}) {
    char a[64], t[64];
    AntennaTableFileName(c.bank, a, sizeof a);
    TabAtuFileName(c.bank, 1, t, sizeof t);
    EXPECT_STREQ(a, c.antenna);
    EXPECT_STREQ(t, c.tune2);
  }
}

TEST(Banks, AntennaTableRowsHeadersAndWriteBack) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/set/antenna_b3.txt", kThreeBands);
  EXPECT_EQ(LoadTabConfig(w.get(), 3), 0);
  EXPECT_EQ(w->NumBands, 3);
  EXPECT_EQ(w->BandIdxAuto, -1);
  EXPECT_STREQ(w->BandTable[0].label, "160m");
  EXPECT_EQ(w->BandTable[1].low, 0x3500000);
  EXPECT_STREQ(w->BandTable[2].label, "40mLong");
  EXPECT_EQ(w->BandTable[2].AntennaNr, 3);
  EXPECT_FLOAT_EQ(w->BandTable[0].PwrIn, 2.5f);
  w->ModeWorkIdx = 1;
  ASSERT_TRUE(SaveTabConfig(w.get(), 3));
  EXPECT_EQ(root.ReadFile("/opt/set/antenna_b3.txt"),
            "!Neb\n; station A\n160m 1800000 2000000 1 2 0 1 2.5\n80m 55574528 3800000 0 1 1 0 0.0\n"
            "40mLong 7000000 7200000 1 3 0 3 0.2\n");
  // What was written reads back to the same table.
  TestWorks again;
  EXPECT_EQ(LoadTabConfig(again.get(), 3), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(again->BandTable[i].label, w->BandTable[i].label);
    EXPECT_EQ(again->BandTable[i].high, w->BandTable[i].high);
    EXPECT_EQ(again->BandTable[i].Att, w->BandTable[i].Att);
  }
}

TEST(Banks, HeaderKindsMissingFileAndZeroEdges) {
  struct Case {
    const char* file;  // nullptr: no file
    int mode;
    int bands;
    uint8_t ampEnable0;
  };
  for (Case c : {Case{nullptr, 1, 11, 0}, Case{"!817\n", 2, 0, 0}, Case{"!Neb\n", 1, 0, 0}, Case{"!XYZ\n!Gen\n", 0, 0, 0},
                 Case{"160m 1800000 2000000 1 1 0 0 0\n", 1, 1, 1},
                 // A zero edge resets the band plan but keeps the per-band settings.
                 Case{"!Gen\n160m 1800000 2000000 1 1 0 0 0\n80m 0 3800000 1 1 0 0 0\n", 0, 11, 1}}) {
    TempBoardRoot root;
    TestWorks w;
    if (c.file != nullptr) root.WriteFile("/opt/set/antenna.txt", c.file);
    EXPECT_EQ(LoadTabConfig(w.get(), 0), c.mode) << (c.file ? c.file : "none");
    EXPECT_EQ(w->NumBands, c.bands) << (c.file ? c.file : "none");
    EXPECT_EQ(w->BandTable[0].AmpEnable, c.ampEnable0) << (c.file ? c.file : "none");
    if (c.bands == 11) {
      EXPECT_EQ(w->BandTable[1].low, 3500000);
    }
  }
}

TEST(Banks, SaveToBankRecordsTheCurrentBandOnly) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/set/antenna.txt", kThreeBands);
  LoadTabConfig(w.get(), 0);
  w->ModeWorkIdx = 0;
  w->freqHz = 7100000;
  w->TunerBypassed = 1;
  w->attenuator = 2;
  w->AttenuatorSel = 2;
  ASSERT_TRUE(SaveToBank(w.get(), 0, 0));
  EXPECT_EQ(w->BandTable[2].AntennaNr, 1);
  EXPECT_EQ(w->BandTable[2].AtuOff, 1);
  EXPECT_EQ(w->BandTable[2].Att, 2);
  EXPECT_EQ(w->BandTable[2].AmpEnable, 1);
  EXPECT_EQ(w->BandTable[0].AntennaNr, 2);  // other bands keep their rows
  std::string before = root.ReadFile("/opt/set/antenna.txt");
  w->freqHz = 10100000;  // outside every band: the table is written unchanged
  w->AttenuatorSel = 4;
  ASSERT_TRUE(SaveToBank(w.get(), 0, 0));
  EXPECT_EQ(root.ReadFile("/opt/set/antenna.txt"), before);
}

TEST(Banks, ChangeCopyAndDelete) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/set/antenna.txt", kThreeBands);
  root.WriteFile("/opt/set/antenna_b1.txt", "!817\n20m 14000000 14350000 1 1 0 0 0\n");
  w->MAXbank = 2;
  w->NumBanco = 0;
  LoadAllBankTable(w.get(), 0);
  EXPECT_EQ(w->ModeWorkIdx, 0);
  ChangeBanco(w.get());
  EXPECT_EQ(w->NumBanco, 1);
  EXPECT_EQ(w->ModeWorkIdx, 2);
  EXPECT_EQ(w->NumBands, 1);
  EXPECT_NE(root.ReadFile(kSetupPath).find("NumBanco: 1\n"), std::string::npos);
  ChangeBanco(w.get());
  EXPECT_EQ(w->NumBanco, 0);

  // A stored tune of bank 0 is copied with its antenna table to bank 5.
  w->freqHz = 7100000;
  w->TuneVal = 0x00812345;
  ASSERT_TRUE(InsertTuneToMem(w.get(), 0, 0));
  CopyBank(w.get(), 0, 5);
  EXPECT_TRUE(root.Exists("/opt/set/antenna_b5.txt"));
  EXPECT_EQ(root.ReadFile("/opt/set/atu_ant1_b5.txt"), root.ReadFile("/opt/set/atu_ant1.txt"));

  DeleteBank(w.get(), 5);
  EXPECT_FALSE(root.Exists("/opt/set/antenna_b5.txt"));
  EXPECT_FALSE(root.Exists("/opt/set/atu_ant1_b5.txt"));
  EXPECT_TRUE(root.Exists("/opt/set/antenna.txt"));
  DeleteFileConf(w.get(), 20, 3);  // no files of its own: nothing is deleted
  EXPECT_TRUE(root.Exists("/opt/set/antenna.txt"));
  DeleteBank(w.get(), 2);  // MAXbank: every bank
  EXPECT_FALSE(root.Exists("/opt/set/antenna.txt"));
  EXPECT_FALSE(root.Exists("/opt/set/antenna_b1.txt"));
  // Without a bank file the interface is the EXT IO link again, whose switch is on again.
  EXPECT_EQ(w->ModeWorkIdx, 1);
  EXPECT_EQ(w->setup->ExtIoEnable, '1');
  w->running = 0;
  JoinThreads(w.get());
}

// Numbers of a band row beyond what the band-row editor can set are limited at reading, with a
// log line; the drive power can then never ask the transceiver for more than 5 W.
TEST(Banks, RowNumbersBeyondTheEditorAreLimitedAndLogged) {
  TempBoardRoot root;
  TestWorks w;
  root.WriteFile("/opt/set/antenna.txt",
                 "!Gen\n"
                 "160m 1800000 2000000 5 9 2 7 50\n"
                 "80m 3500000 3800000 1 1 0 0 1e12\n"
                 "40m 7000000 7200000 1 0 1 -4 -2.5\n"
                 "20m 14000000 14350000 1 2 0 2 4.9\n");
  LogOpen(true);
  testing::internal::CaptureStderr();
  LoadTabConfig(w.get(), 0);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  struct Row {
    int amp, antenna, atuOff, att;
    float pwrIn;
  };
  const Row expected[] = {{1, 3, 1, 3, 5.0f}, {1, 1, 0, 0, 5.0f}, {1, 0, 1, 0, 0.0f}, {1, 2, 0, 2, 4.9f}};
  for (int i = 0; i < 4; ++i) {
    const BandRow& r = w->BandTable[i];
    EXPECT_EQ(r.AmpEnable, expected[i].amp) << i;
    EXPECT_EQ(r.AntennaNr, expected[i].antenna) << i;
    EXPECT_EQ(r.AtuOff, expected[i].atuOff) << i;
    EXPECT_EQ(r.Att, expected[i].att) << i;
    EXPECT_FLOAT_EQ(r.PwrIn, expected[i].pwrIn) << i;
  }
  for (const char* line : {"/opt/set/antenna.txt line 2: PwrIn 50 out of range 0..5, 5 used",
                           "/opt/set/antenna.txt line 2: AntennaNr 9 out of range 0..3, 3 used",
                           "/opt/set/antenna.txt line 3: PwrIn 1e+12 out of range 0..5, 5 used",
                           "/opt/set/antenna.txt line 4: Att -4 out of range 0..3, 0 used"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("line 5"), std::string::npos) << log;

  for (int32_t f : {1850000, 3600000}) {
    w->freqHz = f;
    w->PowerRequestValue = 0;
    testing::internal::CaptureStderr();
    GestioneAntennaAutomatica(w.get());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(w->PowerRequestValue, 5000) << f;
  }
  DrainQueue(w.get());
}

TEST(Banks, BandRowEditingSteps) {
  TestWorks w;
  InitTabAntenna(w.get(), 0);
  BandRow& r = w->BandTable[0];
  EditBandRow(w.get(), 0, BandField::AntennaNr, false);
  EXPECT_EQ(r.AntennaNr, 3);
  EditBandRow(w.get(), 0, BandField::AntennaNr, true);
  EXPECT_EQ(r.AntennaNr, 1);
  EditBandRow(w.get(), 0, BandField::Att, false);
  EXPECT_EQ(r.Att, 0);
  for (int i = 0; i < 4; ++i) EditBandRow(w.get(), 0, BandField::Att, true);
  EXPECT_EQ(r.Att, 0);  // 3 wraps to 0
  for (int i = 0; i < 60; ++i) EditBandRow(w.get(), 0, BandField::PwrIn, true);
  EXPECT_FLOAT_EQ(r.PwrIn, 5.0f);
  for (int i = 0; i < 23; ++i) EditBandRow(w.get(), 0, BandField::PwrIn, false);
  EXPECT_FLOAT_EQ(r.PwrIn, 2.7f);
  EditBandRow(w.get(), 0, BandField::AmpEnable, true);
  EditBandRow(w.get(), 0, BandField::AtuOff, true);
  EXPECT_EQ(r.AmpEnable, 1);
  EXPECT_EQ(r.AtuOff, 0);
}

TEST(Banks, DeviceNameIsTheLastLine) {
  TempBoardRoot root;
  TestWorks w;
  LoadNameVEXMOR(w.get());
  EXPECT_STREQ(w->DeviceName, "");
  root.WriteFile("/opt/set/name.txt", "first\nShack amplifier\r\n");
  LoadNameVEXMOR(w.get());
  EXPECT_STREQ(w->DeviceName, "Shack amplifier");
  // Of an over-long last line its first 99 characters are the name, not the rest of it.
  root.WriteFile("/opt/set/name.txt", std::string(99, 'N') + std::string(50, 'x') + "\n");
  LoadNameVEXMOR(w.get());
  EXPECT_EQ(std::string(w->DeviceName), std::string(99, 'N'));
}

class FrequencyChange : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTabAntenna(w.get(), 0);
    w->ampBypass = 1;
  }
  TempBoardRoot root;
  TestWorks w;
};

TEST_F(FrequencyChange, BandRowCommandsGoInOrder) {
  BandRow& b40 = w->BandTable[3];  // 40 m
  b40.AntennaNr = 2;
  b40.AtuOff = 0;
  b40.AmpEnable = 1;
  b40.Att = 2;
  b40.PwrIn = 2.5f;
  w->freqHz = 7074000;
  GestioneAntennaAutomatica(w.get());
  EXPECT_EQ(w->BandIdxAuto, 3);
  EXPECT_EQ(w->antenna, 1);
  // Antenna, tuner (no stored tune: the default), operate, attenuator.
  EXPECT_EQ(DrainQueue(w.get()),
            (std::vector<int>{kCmdSelectAntenna, kCmdTunerDefault, kCmdAmpOperate, kCmdAttenuator}));
  EXPECT_EQ(w->PowerRequestValue, 2500);
  EXPECT_EQ(w->PowerRequest & 1, 1);
  EXPECT_EQ(w->AttenuatorSel, 2);
  char message[64];
  CopyTuneMessage(w.get(), message, sizeof message);
  EXPECT_STREQ(message, "No Tune Data Available (L0,C0)");
}

TEST_F(FrequencyChange, StoredTuneIsRecalledAndBypassedBandsSkipTheRecall) {
  w->freqHz = 7074000;
  w->TuneVal = 0x00812345;
  ASSERT_TRUE(InsertTuneToMem(w.get(), 0, 0));
  BandRow& b40 = w->BandTable[3];
  b40.AtuOff = 0;
  GestioneAntennaAutomatica(w.get());
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdRecallTuneValue});  // standby already: nothing for it
  b40.AtuOff = 1;
  GestioneAntennaAutomatica(w.get());
  EXPECT_EQ(DrainQueue(w.get()), std::vector<int>{kCmdTunerBypassZero});
  w->tuneState = 1;  // a tuning runs: no recall
  b40.AtuOff = 0;
  GestioneAntennaAutomatica(w.get());
  EXPECT_TRUE(DrainQueue(w.get()).empty());
}

// Every drive power the band-row editor can set, as the antenna table file holds it, goes out to
// the transceiver as that many hundreds of milliwatts; between the steps the value is truncated
// to 100 mW.
TEST_F(FrequencyChange, DrivePowerReachesTheTransceiverAsSetForEverySetting) {
  struct Case {
    std::string pwrIn;  // as the file writes it
    std::string sent;   // what the transceiver receives, "" for no request
  };
  std::vector<Case> cases;
  for (int tenths = 0; tenths <= 50; ++tenths) {
    char text[8], tq[16];
    snprintf(text, sizeof text, "%2.1f", tenths / 10.0);
    snprintf(tq, sizeof tq, "TQ%02d00;", tenths);
    cases.push_back({text, tenths == 0 ? "" : tq});
  }
  cases.push_back({"0.05", ""});
  cases.push_back({"0.15", "TQ0100;"});
  cases.push_back({"2.5", "TQ2500;"});
  cases.push_back({"4.99", "TQ4900;"});
  int link[2];
  ASSERT_EQ(pipe(link), 0);
  fcntl(link[0], F_SETFL, O_NONBLOCK);
  for (const Case& c : cases) {
    TestWorks t;
    root.WriteFile("/opt/set/antenna.txt", "!Neb\n160m 1800000 2000000 0 0 1 0 " + c.pwrIn + "\n");
    LoadTabConfig(t.get(), 0);
    t->freqHz = 1850000;
    t->serFD = link[1];
    testing::internal::CaptureStderr();
    GestioneAntennaAutomatica(t.get());
    SendExtIoRequests(t.get());
    testing::internal::GetCapturedStderr();
    char sent[64] = "";
    ssize_t n = read(link[0], sent, sizeof sent - 1);
    sent[n > 0 ? n : 0] = '\0';
    EXPECT_EQ(sent, c.sent) << c.pwrIn;
  }
  close(link[0]);
  close(link[1]);
}

TEST_F(FrequencyChange, OutsideEveryBandNothingButTheBandIndexChanges) {
  w->freqHz = 10100000 + 200000;  // between 30 m and 20 m
  w->antenna = 2;
  GestioneAntennaAutomatica(w.get());
  EXPECT_EQ(w->BandIdxAuto, 100);
  EXPECT_EQ(w->antenna, 2);
  EXPECT_TRUE(DrainQueue(w.get()).empty());
  // Standby on a band whose row wants the amplifier operating is left; standby wanted when operating.
  w->freqHz = 1850000;
  w->ampBypass = 0;
  GestioneAntennaAutomatica(w.get());
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdSelectAntenna, kCmdTunerBypassZero, kCmdAmpBypass}));
}
