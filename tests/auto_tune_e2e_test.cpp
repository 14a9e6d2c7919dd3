// Automatic tuning end to end: the tune key, the real link thread over a pseudo-terminal and the simulated amplifier with its tuner and antenna physics, the tuner line after the store, then the recall at a return to the frequency.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear.h"
#include "core/supervisor.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "record/setup.h"
#include "sim/amp_micro.h"
#include "sim/tuner_physics.h"
#include "test_support.h"
#include "tuner/auto_tune.h"
#include "tuner/auto_tune_estimate.h"
#include "tuner/auto_tune_recovery.h"
#include "tuner/bank_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

using Texts = std::vector<std::string>;

std::string TuneText(uint32_t word) {
  char text[16];
  snprintf(text, sizeof text, "MT1%08X;", static_cast<unsigned>(word));
  return text;
}

// The board clock of these runs: the search's pauses, the link's reply time-out and the simulated
// micro's time go ten times faster than real time.
constexpr double kClockScale = 0.1;

class AutoTuneE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockScale(kClockScale);
    micro.SetTimeScale(0);
    InitErrorTable(w.get());
    InitCalibrationDefaults(w.get());
    InitAutoTuneDefaults(w.get());
    w->errorFlags = 0;  // the start-up list has been through: errors are recorded
    w->microReady = 1;
    w->AutoTuneMode = 1;
    w->ModeWorkIdx = 0;  // generic interface: the search waits for input power
    w->setup->AutoTuneTipo = '0';  // the written complete search, unless a test chooses another
    w->NumBanco = 0;
    w->antenna = 0;
    // The default band plan of the bank with the tuner in use on every band.
    InitTabAntenna(w.get(), 0);
    for (BandRow& row : w->BandTable) row.AtuOff = 0;
    LogOpen(false);
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    StopLink();
    testing::internal::GetCapturedStderr();
    SetBoardClockScale(1.0);
  }
  // The antenna behind the tuner, the operating frequency and the drive the transceiver gives.
  void Station(AntennaKind kind, double hz, double driveWatts) {
    model = std::make_shared<TunerAntennaModel>(Antenna{kind, 0});
    micro.SetLoad(LoadHookOf(model));
    micro.SetRfFrequency(hz);
    micro.SetDrive(driveWatts);
    micro.SetTransmitting(driveWatts > 0);
    w->freqHz = static_cast<int32_t>(hz);
    w->freqHzPrev = static_cast<int32_t>(hz);
    w->BandIdxAuto = 0;
  }
  void StartLink() {
    ampLine.StartLink(w.get());
    ASSERT_TRUE(micro.WaitReceived(4, 5000));
  }
  void StopLink() { ampLine.StopLink(); }
  // Presses the complete tune key and waits for the tuning to end and its last tune value to
  // reach the amplifier.
  void TuneAndWait(int timeoutMs) {
    size_t before = micro.ReceivedCount();
    TuneCompleteKey(w.get());
    ASSERT_EQ(w->tuneState, 1);
    ASSERT_TRUE(WaitUntil([&] { return w->tuneState.load() == 0; }, timeoutMs)) << "step " << w->autoTuneStep;
    ASSERT_TRUE(WaitUntil([&] { return micro.Snapshot().tuneWord == w->TuneVal.load(); }, 3000));
    Texts all = micro.Received();
    traffic.assign(all.end() - static_cast<long>(std::min(all.size(), micro.ReceivedCount() - before)), all.end());
  }
  // The tuner status text of the parameters screen.
  std::string TunerLine() {
    char text[kTuneMessageSize];
    CopyTuneMessage(w.get(), text, sizeof text);
    return text;
  }
  TabAtuSlot StoredSlot() {
    return LoadTuneValFromTabRam(w.get(), AtuIdxSearch(w->freqHz, nullptr, nullptr, nullptr, nullptr), 0);
  }
  // The amplifier stops transmitting and the controller has seen it.
  void Unkey() {
    micro.SetTransmitting(false);
    ASSERT_TRUE(WaitUntil([&] { return (w->ampState1.load() & 1) == 0; }, 3000));
  }
  // A frequency change as the supervisor handles it; returns the tune word the amplifier ends with.
  uint32_t MoveTo(double hz) {
    w->freqHz = static_cast<int32_t>(hz);
    micro.SetRfFrequency(hz);
    size_t before = micro.ReceivedCount();
    EXPECT_TRUE(HandleFrequencyChange(w.get()));
    // The tuner's command goes out between status polls; wait until the queue has drained.
    EXPECT_TRUE(WaitUntil(
        [&] {
          if (!CmdQueueEmpty(w.get()) || micro.ReceivedCount() < before + 6) return false;
          Texts got = micro.Received();
          return std::count(got.end() - 2, got.end(), "FM;") > 0;
        },
        5000));
    return micro.Snapshot().tuneWord;
  }

  TempBoardRoot root;
  TestWorks w;
  SimAmpLine ampLine{root};
  AmpMicroSim& micro = ampLine.micro;
  std::shared_ptr<TunerAntennaModel> model;
  Texts traffic;  // commands the amplifier received during the last tuning
};

}  // namespace

TEST_F(AutoTuneE2e, CompleteTuneOnADipoleIsStoredAndRecalled) {
  // Near the top of 80 m, away from the dipole's resonance, the tuner has real work to do.
  const double f = 3.8e6;
  Station(AntennaKind::Dipole, f, 5.0);
  ASSERT_GE(model->Swr(f, TuneWordOf(0, 0, 3)), 2.5) << "bypass alone must be a bad match here";
  StartLink();
  TuneAndWait(120000);

  // The set-up commands went out back to back, then tune values and status polls alternate.
  auto mp1 = std::find(traffic.begin(), traffic.end(), "MP1;");
  ASSERT_NE(mp1, traffic.end());
  char ts[32];
  snprintf(ts, sizeof ts, "TS%04d%04d%04d%04d;", 4095, w->tsValues[1].load(), w->tsValues[2].load(),
           w->tsValues[3].load());
  EXPECT_EQ(Texts(mp1, mp1 + 5), (Texts{"MP1;", AttenuatorCommandText(w->AttenuatorTune), ts, "CPFFFF;", "MP0;"}));
  long tuneValues = std::count_if(traffic.begin(), traffic.end(), [](const std::string& t) { return t.rfind("MT1", 0) == 0; });
  EXPECT_GE(tuneValues, w->tuneReadings.load());
  EXPECT_GT(w->tuneReadings, 142);  // the whole coarse scan and more

  // The setting applied is a good match of this antenna, and it was stored.
  uint32_t tuned = w->TuneVal;
  double reached = model->Swr(f, tuned);
  double best = model->BestReachable(f).swr;
  EXPECT_LE(reached, 1.15);
  EXPECT_LE(reached / best, 1.15);
  EXPECT_EQ(w->errCount, 0);
  TabAtuSlot slot = StoredSlot();
  ASSERT_EQ(slot.valid, 1);
  EXPECT_EQ(slot.C, DecodeCapacitaFromTuneval(tuned));
  EXPECT_EQ(slot.L, DecodeInduttanzaFromTuneval(tuned));
  std::string file = root.ReadFile("/opt/set/atu_ant1.txt");
  EXPECT_NE(file.find("1450 3800000 1 "), std::string::npos) << file;

  // Another band without a stored setting gets the default; back on 80 m the stored one returns.
  Unkey();
  EXPECT_EQ(MoveTo(14.2e6), 0x00800000u);
  uint32_t back = MoveTo(f);
  EXPECT_EQ(back, tuned);
  Texts got = micro.Received();
  EXPECT_EQ(std::count(got.end() - 12, got.end(), TuneText(tuned)), 1);
}

// The tuner line: the frequency change found nothing stored there; once the tuning has stored
// its match the line shows it at once, not only after a trip to another band and back.
TEST_F(AutoTuneE2e, TheTunerLineShowsTheTuneJustStored) {
  const double f = 3.8e6;
  Station(AntennaKind::Dipole, f, 5.0);
  micro.SetTransmitting(false);
  StartLink();
  Unkey();
  w->BandIdxAuto = -1;  // the band row is applied again, as after a bank load
  MoveTo(f);
  EXPECT_EQ(TunerLine(), "No Tune Data Available (L0,C0)");

  micro.SetTransmitting(true);
  TuneAndWait(120000);
  TabAtuSlot slot = StoredSlot();
  ASSERT_EQ(slot.valid, 1);
  ASSERT_NE(slot.L + slot.C, 0) << "a match that needs the tuner";
  const int mode = DecodeModoFromTuneval(w->TuneVal);
  char stored[64];
  snprintf(stored, sizeof stored, "Tune Data Stored (L%d,C%d,%s)", slot.L, slot.C, mode == 1 ? "CL" : "LC");
  EXPECT_EQ(TunerLine(), stored);
}

TEST_F(AutoTuneE2e, ShortVerticalOn80mIsMatchedByTheRecoveryStoredAndRecalled) {
  // The search alone ends far above the best match here; the recovery stage finds it.
  const double f = 3.65e6;
  Station(AntennaKind::ShortVertical, f, 5.0);
  StartLink();
  TuneAndWait(240000);

  uint32_t tuned = w->TuneVal;
  double reached = model->Swr(f, tuned);
  double best = model->BestReachable(f).swr;
  EXPECT_LE(reached / best, 1.2) << std::hex << tuned;
  EXPECT_TRUE(LastTuneRecovery().ran);
  EXPECT_GT(LastTuneRecovery().readings, 0);
  EXPECT_EQ(w->errCount, 0);
  TabAtuSlot slot = StoredSlot();
  ASSERT_EQ(slot.valid, 1);
  EXPECT_EQ(slot.C, DecodeCapacitaFromTuneval(tuned));
  EXPECT_EQ(slot.L, DecodeInduttanzaFromTuneval(tuned));
  EXPECT_EQ(slot.mode, DecodeModoFromTuneval(tuned));

  // Away on 20 m the default setting, back on 80 m the stored match.
  Unkey();
  EXPECT_EQ(MoveTo(14.2e6), 0x00800000u);
  EXPECT_EQ(MoveTo(f), tuned);
}

// A fresh board's complete key runs the estimate search: over the real link, a match near the
// best in a few dozen readings at most, stored and recalled.
TEST_F(AutoTuneE2e, AFreshBoardTunesWithTheEstimateSearch) {
  initSetup(w.get());
  EXPECT_EQ(w->setup->AutoTuneTipo.load(), kTuneTipoEstimate);
  w->errorFlags = 0;
  w->microReady = 1;
  w->AutoTuneMode = 1;
  w->ModeWorkIdx = 0;
  InitTabAntenna(w.get(), 0);
  for (BandRow& row : w->BandTable) row.AtuOff = 0;
  const double f = 3.8e6;
  Station(AntennaKind::Dipole, f, 5.0);
  StartLink();
  TuneAndWait(30000);
  uint32_t tuned = w->TuneVal;
  EXPECT_LE(model->Swr(f, tuned), 1.1);
  EXPECT_LE(model->Swr(f, tuned) / model->BestReachable(f).swr, 1.05);
  EXPECT_LE(w->tuneReadings, 40);
  EXPECT_EQ(w->errCount, 0);
  EXPECT_EQ(StoredSlot().valid, 1);
  Unkey();
  EXPECT_EQ(MoveTo(14.2e6), 0x00800000u);
  EXPECT_EQ(MoveTo(f), tuned);
}

TEST_F(AutoTuneE2e, TargetHitInTheCoarseScan) {
  w->SWRescAutoTune = 1.5f;
  Station(AntennaKind::DummyLoad, 3.65e6, 5.0);
  StartLink();
  TuneAndWait(30000);
  EXPECT_EQ(w->tuneReadings, 1);  // the first coarse point, network LC with C = L = 0
  EXPECT_EQ(w->TuneVal, TuneWordOf(0, 0, 2));
  EXPECT_EQ(StoredSlot().valid, 1);
  EXPECT_EQ(w->errCount, 0);
}

TEST_F(AutoTuneE2e, WithoutDriveTheSearchGivesUpWithLowPower) {
  Station(AntennaKind::Dipole, 14.2e6, 0.0);
  w->TuneVal = 0x00800000;
  StartLink();
  TuneAndWait(30000);
  EXPECT_EQ(ExistError(w.get(), kErrTuneLowPower), 1);
  EXPECT_EQ(ExistError(w.get(), kErrTuneMaxSwr), 0);
  EXPECT_EQ(w->tuneReadings, 0);
  EXPECT_EQ(StoredSlot().valid, 0);
  // The waiting polls did not move the tuner.
  EXPECT_EQ(micro.Snapshot().tuneWord, 0x00800000u);
}

TEST_F(AutoTuneE2e, CycleLimitOnAnUnmatchableLoad) {
  w->AutoTuneMaxCicli = 4;  // 100 readings per phase
  Station(AntennaKind::ShortVertical, 1.85e6, 5.0);
  StartLink();
  TuneAndWait(60000);
  EXPECT_EQ(ExistError(w.get(), kErrTuneTimeout), 1);  // no target set
  EXPECT_EQ(ExistError(w.get(), kErrTuneMaxSwr), 1);   // and the best is above 6
  EXPECT_EQ(w->tuneReadings, 71 + 101);
  EXPECT_EQ(StoredSlot().valid, 0);
  // The best so far is applied and the protection goes back on after the attenuator.
  EXPECT_EQ(micro.Snapshot().tuneWord, miglioretuneParam.word);
  ASSERT_TRUE(WaitUntil([&] { return micro.Snapshot().protection && micro.Snapshot().attenuatorStep == 3; }, 5000));
}

TEST_F(AutoTuneE2e, BypassedTunerDoesNotStart) {
  Station(AntennaKind::Dipole, 7.1e6, 5.0);
  w->TunerBypassed = 1;
  StartLink();
  size_t before = micro.ReceivedCount();
  TuneCompleteKey(w.get());
  GoTune(w.get());
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_EQ(w->NoticeFlags & 0x40, 0x40);
  EXPECT_EQ(w->tuneRequest, 0x08);
  ASSERT_TRUE(micro.WaitReceived(before + 6, 5000));
  Texts got = micro.Received();
  for (auto it = got.end() - 6; it != got.end(); ++it) EXPECT_TRUE(*it == "ST;" || *it == "FM;") << *it;
}

namespace {

// A tuning from operate: the amplifier goes into standby before the carrier reaches the tuner,
// so that every relay switches under the carrier alone, and it operates again once the tuning
// ended matched; a tuning that found no match leaves it in standby. The log and the tuner line
// say which.
class AutoTuneFromOperate : public AutoTuneE2e {
 protected:
  // Tunes at 3.8 MHz on a dipole from operate with the drive given when the key is pressed;
  // keeps the traffic of the tuning and what followed it, and the log.
  void TuneFromOperate(double drive, bool operatesAfter) {
    Station(AntennaKind::Dipole, 3.8e6, drive);
    micro.SetTransmitting(false);  // the carrier comes with the key
    StartLink();
    IncPNTIn_CMDLinear(kCmdAmpOperate, w.get());
    ASSERT_TRUE(WaitUntil([&] { return w->ampBypass.load() == 0 && !micro.Snapshot().bypass; }, 5000));
    size_t before = micro.ReceivedCount();
    wordAtKey = micro.Snapshot().tuneWord;
    TuneCompleteKey(w.get());
    micro.SetTransmitting(drive > 0);
    ASSERT_TRUE(WaitUntil([&] { return w->tuneState.load() == 0; }, 120000)) << "step " << w->autoTuneStep;
    ASSERT_TRUE(WaitUntil([&] { return CmdQueueEmpty(w.get()) && micro.Snapshot().bypass != operatesAfter; }, 5000));
    ASSERT_TRUE(micro.WaitReceived(micro.ReceivedCount() + 2, 5000));
    Texts all = micro.Received();
    traffic.assign(all.end() - static_cast<long>(std::min(all.size(), micro.ReceivedCount() - before)), all.end());
    log = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
  }
  // The first command of the traffic that changes something: not a poll, not the tune value the
  // tuner already holds (the steering of a reply under way at the key sends it once more).
  std::string FirstCommand() {
    for (const std::string& t : traffic)
      if (t != "ST;" && t != "FM;" && t != TuneText(wordAtKey)) return t;
    return "";
  }
  uint32_t wordAtKey = 0;
  // Position of the first text, and of the last tune value, in the traffic.
  long Find(const char* text) { return std::find(traffic.begin(), traffic.end(), text) - traffic.begin(); }
  long LastTuneValue() {
    long last = -1;
    for (long i = 0; i < static_cast<long>(traffic.size()); ++i)
      if (traffic[static_cast<size_t>(i)].rfind("MT1", 0) == 0) last = i;
    return last;
  }
  std::string log;
};

}  // namespace

TEST_F(AutoTuneFromOperate, AMatchedTuningSwitchesInStandbyAndOperatesAgain) {
  TuneFromOperate(5.0, true);
  // Standby before anything else of the tuning; operate only after its last tune value.
  EXPECT_EQ(FirstCommand(), "AB1;");
  ASSERT_GE(LastTuneValue(), 1);
  EXPECT_GT(Find("AB0;"), LastTuneValue());
  EXPECT_LT(Find("AB0;"), static_cast<long>(traffic.size()));
  EXPECT_LE(model->Swr(3.8e6, micro.Snapshot().tuneWord), 1.3);
  EXPECT_FALSE(micro.Snapshot().swrAlarm);
  EXPECT_EQ(micro.Snapshot().latchedCleared, 1);  // the set-up burst's CPFFFF alone: no alarm
  EXPECT_NE(log.find("TUNE: amplifier to standby for the tuning"), std::string::npos);
  EXPECT_NE(log.find("TUNE END: amplifier back to operate"), std::string::npos);
  EXPECT_EQ(TunerLine().rfind("Tuned SWR ", 0), 0u) << TunerLine();
  EXPECT_NE(TunerLine().find(", back to Operate"), std::string::npos) << TunerLine();
  EXPECT_EQ(w->errCount, 0);
}

TEST_F(AutoTuneFromOperate, ATuningWithoutAMatchLeavesTheAmplifierInStandbyAndSaysSo) {
  TuneFromOperate(0.0, false);
  EXPECT_EQ(FirstCommand(), "AB1;");
  EXPECT_EQ(Find("AB0;"), static_cast<long>(traffic.size()));
  EXPECT_EQ(ExistError(w.get(), kErrTuneLowPower), 1);
  EXPECT_NE(log.find("TUNE END: amplifier left in standby, the tuning found no match"), std::string::npos);
  EXPECT_EQ(TunerLine(), "Tune failed: amplifier in Standby");
}
