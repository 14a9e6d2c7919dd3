// Automatic tuning's estimate search (AutoTuneTipo '2'): the network's model, the load it estimates from readings, and tunings against the simulated tuner, loads and amplifier on every band, their recall, their stop target, the written searches left as they were, and the safety of every search from operate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "amplifier/error_codes.h"
#include "platform/board_clock.h"
#include "record/tuner_state.h"
#include "sim/tuner_physics.h"
#include "sim/tuning_run.h"
#include "test_support.h"
#include "tuner/auto_tune_estimate.h"
#include "tuner/band_plan.h"
#include "tuner/tuner_model.h"

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

class TuneEstimate : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockStepping(true);  // the search's pauses and the modelled link pass in board time
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    testing::internal::GetCapturedStderr();
    SetBoardClockScale(1.0);
  }
  TempBoardRoot root;
};

// A load of the given SWR and reflection phase (degrees).
Complex LoadOf(double swr, double degrees) {
  Complex g = std::polar((swr - 1) / (swr + 1), degrees * kPi / 180);
  return 50.0 * (1.0 + g) / (1.0 - g);
}

// The middle of every band of the default plan.
std::vector<double> BandCentres() {
  std::vector<double> hz;
  for (const BandPlanEntry& band : kDefaultBandPlan) hz.push_back((static_cast<double>(band.low) + band.high) / 2);
  return hz;
}

std::string Describe(double hz, Complex z) {
  char text[96];
  snprintf(text, sizeof text, "%.3f MHz, %.1f %+.1fj ohm", hz / 1e6, z.real(), z.imag());
  return text;
}

}  // namespace

TEST(TunerModel, TheMatchOfALoadAndTheLoadOfReadings) {
  for (double hz : {1.9e6, 14.2e6, 28.5e6}) {
    const double omega = 2 * kPi * hz;
    for (double swr : {1.5, 3.0, 8.0}) {
      for (double degrees : {0.0, 135.0, 250.0}) {
        Complex z = LoadOf(swr, degrees);
        SCOPED_TRACE(Describe(hz, z));
        // The better of the two networks matches the load in the model.
        double g1 = 1, g2 = 1;
        TunerSetting cl = ModelMatch(z, omega, 1, &g1);
        TunerSetting lc = ModelMatch(z, omega, 2, &g2);
        EXPECT_EQ(cl.mode, 1);
        EXPECT_EQ(lc.mode, 2);
        EXPECT_NEAR(g1, ModelGamma(cl, z, omega), 1e-12);
        // It is as good as the best setting of the model found by trying every one.
        double best = 1;
        for (int mode = 1; mode <= 2; ++mode)
          for (int c = 0; c < 512; ++c)
            for (int l = 0; l < 512; ++l) best = std::min(best, ModelGamma(TunerSetting{mode, c, l}, z, omega));
        EXPECT_LT(std::min(g1, g2), best + 0.01);
        // The probes' readings, as the model gives them, bring back the load.
        std::vector<TunerReading> readings;
        for (const TunerSetting& s : ProbeSettings(omega)) readings.push_back(TunerReading{s, ModelGamma(s, z, omega)});
        std::vector<Complex> loads = EstimateLoads(readings, omega, 2);
        ASSERT_FALSE(loads.empty());
        EXPECT_LT(std::abs(loads[0] - z) / std::abs(z), 0.02) << loads[0];
      }
    }
  }
}

// Loads over every band: each one the network can bring to 1.2 ends below 1.5 and near the best
// any tune word gives, is stored, and a second key at the stored tune keeps it with one reading.
TEST_F(TuneEstimate, MatchesLoadsOnEveryBandStoresAndKeepsTheStoredTune) {
  TuningRunOptions options;
  options.tipo = kTuneTipoEstimate;
  int matchable = 0;
  for (double hz : BandCentres()) {
    for (double swr : {1.3, 2.5, 5.0}) {
      for (double degrees : {10.0, 100.0, 190.0, 280.0}) {
        Complex z = LoadOf(swr, degrees);
        SCOPED_TRACE(Describe(hz, z));
        TuningRun run = RunTuningOnLoad(z, hz, options);
        EXPECT_LE(run.readings, kTuneEstimateMaxReadings + kTuneEstimateMaxReadings / 4);
        if (run.best > 1.2) continue;
        ++matchable;
        EXPECT_LT(run.reached, 1.5);
        EXPECT_LE(run.reached / run.best, 1.1) << "best " << run.best;
        EXPECT_TRUE(run.stored);
        EXPECT_TRUE(run.errors.empty());
        TuningRunOptions again = options;
        again.startWord = run.word;
        again.storedWord = run.word;
        TuningRun recall = RunTuningOnLoad(z, hz, again);
        EXPECT_EQ(recall.readings, 1);
        EXPECT_EQ(recall.word, run.word);
        EXPECT_TRUE(recall.errors.empty());
      }
    }
  }
  EXPECT_GT(matchable, 100);
}

// A stop target above 1.0 ends the search at its first reading below it.
TEST_F(TuneEstimate, AStopTargetEndsAtTheFirstReadingBelowIt) {
  Complex z = LoadOf(4.0, 120);
  TuningRunOptions options;
  options.tipo = kTuneTipoEstimate;
  TuningRun full = RunTuningOnLoad(z, 7.1e6, options);
  options.target = 1.8f;
  TuningRun run = RunTuningOnLoad(z, 7.1e6, options);
  EXPECT_LT(run.reached, 1.8 + 0.05);  // the physics' SWR against the controller's reading
  EXPECT_LT(run.readings, full.readings);
  EXPECT_TRUE(run.stored);
}

// AutoTuneTipo '0' and '1' run the written complete search, and the fine key runs the written
// fine search whatever the setting: the same tune values, reading for reading.
TEST_F(TuneEstimate, TheWrittenSearchesAreLeftAsTheyWere) {
  const AntennaKind kind = AntennaKind::Doublet;
  const double hz = 14.2e6;
  TuningRunOptions options;
  options.tipo = '0';
  TuningRun zero = RunTuning(kind, hz, options);
  options.tipo = '1';
  TuningRun one = RunTuning(kind, hz, options);
  EXPECT_EQ(one.words, zero.words);
  EXPECT_GT(zero.readings, 100);
  options.fine = true;
  options.startWord = zero.word;
  options.tipo = '0';
  TuningRun fineZero = RunTuning(kind, hz, options);
  options.tipo = kTuneTipoEstimate;
  TuningRun fineTwo = RunTuning(kind, hz, options);
  EXPECT_EQ(fineTwo.words, fineZero.words);
  EXPECT_EQ(fineTwo.readings, fineZero.readings);
}

// Every search, from operate: the relays switch only under the carrier (the amplifier stands by
// from before the first tune value until after the last), and a tuning that ended matched leaves
// the amplifier operating as the operator had it.
TEST_F(TuneEstimate, EverySearchSwitchesTheRelaysUnderTheCarrierAloneAndOperatesAfter) {
  struct Way {
    const char* name;
    bool recovery;
    char tipo;
  };
  const Way ways[] = {{"written search", false, '0'}, {"with recovery", true, '0'}, {"estimate", true, kTuneTipoEstimate}};
  const Complex loads[] = {LoadOf(4.0, 30), LoadOf(8.0, 200), LoadOf(2.0, 300)};
  for (const Way& way : ways) {
    for (const Complex& z : loads) {
      SCOPED_TRACE(std::string(way.name) + ", " + Describe(7.1e6, z));
      TuningRunOptions options;
      options.recovery = way.recovery;
      options.tipo = way.tipo;
      options.operate = true;
      TuningRun run = RunTuningOnLoad(z, 7.1e6, options);
      EXPECT_FALSE(run.relayInOperate);
      EXPECT_LE(run.relayPowerW, kTuningRunDriveWatts * 1.05);
      EXPECT_EQ(run.operatesAfter, run.stored && run.errors.empty());
      EXPECT_TRUE(run.operatesAfter || !run.stored);
    }
  }
}

// A load no tune word brings below 1.5: the estimate search stores its best, as the written
// searches do up to 6, but raises the SWR warning, so that it is not shown as tuned.
TEST_F(TuneEstimate, AResultAboveOnePointFiveIsStoredWithTheSwrWarning) {
  const Complex z(1.2, 3.5);
  const double hz = 18.12e6;
  TuningRunOptions options;
  options.tipo = kTuneTipoEstimate;
  TuningRun run = RunTuningOnLoad(z, hz, options);
  ASSERT_GT(run.best, 1.5);
  EXPECT_GT(run.reached, 1.5);
  EXPECT_LE(run.reached, 6.0);
  EXPECT_TRUE(run.stored);
  EXPECT_EQ(run.errors, std::vector<int>{kErrTuneSwrWarning});
  options.tipo = '0';
  TuningRun written = RunTuningOnLoad(z, hz, options);
  EXPECT_TRUE(written.stored);
  EXPECT_TRUE(written.errors.empty());
}
