// The simulated board's three antennas through the controller: a tuning on each output lands in that output's tune memory, and each memory matches only its own antenna.
#include <gtest/gtest.h>

#include <string>

#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "sim/amp_micro.h"
#include "sim/tuner_physics.h"
#include "test_support.h"
#include "tuner/auto_tune.h"
#include "tuner/bank_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

// The board clock of these runs: the search's pauses go ten times faster than real time.
constexpr double kClockScale = 0.1;

class SimAntennas : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockScale(kClockScale);
    micro.SetTimeScale(0);
    micro.ConnectAntenna(1, Antenna{AntennaKind::Dipole, 0});
    micro.ConnectAntenna(2, Antenna{AntennaKind::Doublet, 0});
    micro.ConnectAntenna(3, Antenna{AntennaKind::LongWire, 0});
    InitErrorTable(w.get());
    InitCalibrationDefaults(w.get());
    InitAutoTuneDefaults(w.get());
    w->errorFlags = 0;
    w->microReady = 1;
    w->AutoTuneMode = 1;
    w->ModeWorkIdx = 0;  // generic interface: the carrier is there already
    w->SWRescAutoTune = 1.5f;  // the first reading below 1.5 ends a tuning
    w->NumBanco = 0;
    InitTabAntenna(w.get(), 0);
    for (BandRow& row : w->BandTable) row.AtuOff = 0;
    w->freqHz = static_cast<int32_t>(kHz);
    w->freqHzPrev = static_cast<int32_t>(kHz);
    micro.SetRfFrequency(kHz);
    micro.SetDrive(5);
    micro.SetTransmitting(true);
    LogOpen(false);
    testing::internal::CaptureStderr();
    ampLine.StartLink(w.get());
    ASSERT_TRUE(micro.WaitReceived(4, 5000));
  }
  void TearDown() override {
    ampLine.StopLink();
    testing::internal::GetCapturedStderr();
    SetBoardClockScale(1.0);
  }
  // The controller selects an antenna; the amplifier's relay follows.
  void Select(int antenna) {
    w->antenna = antenna;
    IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get());
    ASSERT_TRUE(WaitUntil([&] { return micro.SelectedOutput() == antenna + 1; }, 5000));
  }
  TabAtuSlot Stored(int antenna) {
    return LoadTuneValFromTabRam(w.get(), AtuIdxSearch(w->freqHz, nullptr, nullptr, nullptr, nullptr), antenna);
  }

  static constexpr double kHz = 14.2e6;
  TempBoardRoot root;
  TestWorks w;
  SimAmpLine ampLine{root};
  AmpMicroSim& micro = ampLine.micro;
};

}  // namespace

TEST_F(SimAntennas, EachOutputsTuningGoesToItsOwnMemoryAndMatchesOnlyItsAntenna) {
  uint32_t tuned[3] = {};
  for (int antenna : {0, 2}) {  // the dipole and the long wire
    SCOPED_TRACE(antenna);
    Select(antenna);
    TuneCompleteKey(w.get());
    ASSERT_EQ(w->tuneState, 1);
    ASSERT_TRUE(WaitUntil([&] { return w->tuneState.load() == 0; }, 60000)) << "step " << w->autoTuneStep;
    tuned[antenna] = w->TuneVal;
    ASSERT_TRUE(WaitUntil([&] { return micro.Snapshot().tuneWord == tuned[antenna]; }, 3000));
    EXPECT_LT(micro.Truth().op.swr, 1.5);
    TabAtuSlot slot = Stored(antenna);
    ASSERT_EQ(slot.valid, 1);
    EXPECT_EQ(slot.C, DecodeCapacitaFromTuneval(tuned[antenna]));
    EXPECT_EQ(slot.L, DecodeInduttanzaFromTuneval(tuned[antenna]));
  }
  // Two antennas, two different settings; neither memory holds the other's.
  EXPECT_NE(tuned[0], tuned[2]);
  EXPECT_EQ(Stored(1).valid, 0);  // nothing was tuned on the doublet
  EXPECT_TRUE(Stored(0).C != Stored(2).C || Stored(0).L != Stored(2).L || Stored(0).mode != Stored(2).mode);

  // Back on the first antenna, its memory is recalled and matches it again; the long wire's
  // setting does not.
  Select(0);
  IncPNTIn_CMDLinear(kCmdRecallTuneValue, w.get());
  ASSERT_TRUE(WaitUntil([&] { return micro.Snapshot().tuneWord == tuned[0]; }, 5000));
  EXPECT_LT(micro.Truth().op.swr, 1.5);
  w->TuneVal = tuned[2];
  IncPNTIn_CMDLinear(kCmdSendTuneValue, w.get());
  ASSERT_TRUE(WaitUntil([&] { return micro.Snapshot().tuneWord == tuned[2]; }, 5000));
  EXPECT_GT(micro.Truth().op.swr, 3.0);
}
