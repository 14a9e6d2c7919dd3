// Automatic tuning's recovery stage against the simulated tuner, antennas and amplifier: tunings that meet their target are left as they were, those that fall short find the match, and a key, an alarm, the cycle limit and the transceiver's stop act during the stage as during the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "amplifier/error_codes.h"
#include "amplifier/linear_codes.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "sim/tuner_physics.h"
#include "sim/tuning_run.h"
#include "test_support.h"
#include "tuner/auto_tune.h"
#include "tuner/auto_tune_recovery.h"

namespace {

struct Band {
  const char* name;
  double hz;
};
// The tuning report's bands.
constexpr Band kBands[] = {{"160m", 1.85e6}, {"80m", 3.65e6}, {"40m", 7.1e6},
                           {"20m", 14.2e6},  {"15m", 21.2e6}, {"10m", 28.5e6}};

class TuneRecovery : public ::testing::Test {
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

std::string CaseName(AntennaKind kind, const Band& band) { return std::string(AntennaKindName(kind)) + " " + band.name; }

bool InRecovery(Works* w) {
  int step = w->autoTuneStep.load();
  return step >= kTuneRecoveryStart && step <= kTuneRecoveryLast;
}

// Acts once, at the first status reply of the recovery stage that `when` accepts.
struct PokeInRecovery : TuningPoke {
  std::function<bool(Works*)> when = [](Works*) { return true; };
  std::function<bool(Works*)> act;  // returns the alarm bit of that reply
  bool done = false;
  int cyclesAtAct = -1;
  bool BeforeStatus(Works* w, int) override {
    if (done || !InRecovery(w) || !when(w)) return false;
    done = true;
    cyclesAtAct = cnttune.load();
    return act(w);
  }
};

int Count(const std::vector<int>& v, int code) { return static_cast<int>(std::count(v.begin(), v.end(), code)); }

}  // namespace

TEST_F(TuneRecovery, TuningsThatMeetTheirTargetAreUnchangedAndTheSearchPartIsTheSame) {
  for (float target : {0.0f, 1.5f}) {
    int unchanged = 0, recovered = 0;
    for (int k = 0; k < kAntennaKinds; ++k) {
      for (const Band& band : kBands) {
        auto kind = static_cast<AntennaKind>(k);
        SCOPED_TRACE(CaseName(kind, band) + " target " + std::to_string(target));
        TuningRun alone = RunTuning(kind, band.hz, TuningRunOptions{false, target, 0});
        TuningRun with = RunTuning(kind, band.hz, TuningRunOptions{true, target, 0});
        EXPECT_FALSE(alone.recoveryRan);
        // Up to the recovery stage the tuner receives the very same tune values.
        ASSERT_GE(with.words.size(), alone.words.size());
        EXPECT_TRUE(std::equal(alone.words.begin(), alone.words.end(), with.words.begin()));
        EXPECT_EQ(with.searchReadings, alone.readings);
        if (with.recoveryRan) {
          ++recovered;
          EXPECT_EQ(with.searchWord, alone.word);
          EXPECT_GT(with.recoveryReadings, 0);
          continue;
        }
        ++unchanged;
        EXPECT_EQ(with.readings, alone.readings);
        EXPECT_EQ(with.words, alone.words);
        EXPECT_EQ(with.word, alone.word);
        EXPECT_EQ(with.stored, alone.stored);
        EXPECT_EQ(with.errors, alone.errors);
      }
    }
    // Both kinds of case are in the set.
    EXPECT_GE(unchanged, 10);
    EXPECT_GE(recovered, 10);
  }
}

TEST_F(TuneRecovery, FindsTheMatchOnTheReportsCasesWithinItsBounds) {
  for (int k = 0; k < kAntennaKinds; ++k) {
    for (const Band& band : kBands) {
      auto kind = static_cast<AntennaKind>(k);
      SCOPED_TRACE(CaseName(kind, band));
      TuningRun run = RunTuning(kind, band.hz, TuningRunOptions{});
      EXPECT_LE(run.reached / run.best, 1.2);
      if (run.best <= 5.5) {
        EXPECT_TRUE(run.stored);
      }
      EXPECT_LE(run.recoveryReadings, kTuneRecoveryMaxReadings);
      EXPECT_LE(run.recoveryCycles, SWRTimeoutCICLI[0]);
      EXPECT_LE(run.recoveryRelayChange, run.searchRelayChange);
      EXPECT_TRUE(run.errors.empty());
    }
  }
}

TEST_F(TuneRecovery, AfterAFineSearchFromAPoorSettingItFindsTheMatchInBothNetworks) {
  // The fine key from where the complete search alone leaves these antennas.
  const struct {
    AntennaKind kind;
    double hz;
  } cases[] = {{AntennaKind::ShortVertical, 3.65e6}, {AntennaKind::Doublet, 7.1e6}, {AntennaKind::LongWire, 1.85e6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(AntennaKindName(c.kind));
    TuningRunOptions options;
    options.recovery = false;
    TuningRun complete = RunTuning(c.kind, c.hz, options);
    options.fine = true;
    options.startWord = complete.word;
    TuningRun alone = RunTuning(c.kind, c.hz, options);
    options.recovery = true;
    TuningRun run = RunTuning(c.kind, c.hz, options);
    ASSERT_GT(alone.reached / alone.best, 1.2);
    ASSERT_TRUE(run.recoveryRan);
    EXPECT_LE(run.reached / run.best, 1.2);
    EXPECT_TRUE(run.stored);
    EXPECT_LE(run.recoveryRelayChange, complete.searchRelayChange);
  }
}

TEST_F(TuneRecovery, ATargetEndsTheStageAtTheFirstReadingBelowIt) {
  TuningRun full = RunTuning(AntennaKind::ShortVertical, 3.65e6, TuningRunOptions{});
  TuningRun run = RunTuning(AntennaKind::ShortVertical, 3.65e6, TuningRunOptions{true, 1.5f, 0});
  ASSERT_TRUE(run.recoveryRan);
  EXPECT_LT(run.reached, 1.55);  // measured below 1.5; the physics agrees within the counts' steps
  EXPECT_GT(run.reached, full.reached);
  EXPECT_LT(run.recoveryReadings, full.recoveryReadings);
  EXPECT_TRUE(run.stored);
}

TEST_F(TuneRecovery, ItStaysWithinTheCycleLimitAndStores) {
  for (int limit : {1, 2, 3}) {
    SCOPED_TRACE(limit);
    TuningRun run = RunTuning(AntennaKind::ShortVertical, 3.65e6, TuningRunOptions{true, 0, limit});
    ASSERT_TRUE(run.recoveryRan);
    EXPECT_LE(run.recoveryCycles, SWRTimeoutCICLI[limit]);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_TRUE(run.stored);
    EXPECT_LT(run.reached, run.searchReached);
  }
}

// What ends a tuning during the search ends it during the recovery stage, with the same effects.
TEST_F(TuneRecovery, KeyAlarmCycleLimitAndTransceiverStopDuringTheStage) {
  struct Case {
    const char* name;
    std::function<bool(Works*)> when;
    std::function<bool(Works*)> act;
    bool extIo;
    bool stored;
    std::vector<int> errors;
    int clearCommands;  // CPFFFF sent: the set-up burst's, and one after an alarm
    bool protectionBackOn;
  };
  auto always = [](Works*) { return true; };
  const Case cases[] = {
      {"tune key", always, [](Works* w) { GoTune(w); return false; }, false, false, {}, 1, false},
      {"alarm", always, [](Works*) { return true; }, false, true, {}, 2, false},
      {"cycle limit lowered", [](Works*) { return cnttune.load() > 120; },
       [](Works* w) { w->AutoTuneMaxCicli = 4; return false; }, false, false, {kErrTuneTimeout}, 1, true},
      {"transceiver stops", always, [](Works* w) { w->RadioTx = 0; return false; }, true, false, {}, 1, false},
  };
  TuningRun full = RunTuning(AntennaKind::ShortVertical, 3.65e6, TuningRunOptions{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PokeInRecovery poke;
    poke.when = c.when;
    poke.act = c.act;
    struct ExtIo : TuningPoke {
      PokeInRecovery* inner;
      bool BeforeStatus(Works* w, int poll) override {
        if (poll == 0) {
          w->ModeWorkIdx = 1;  // the companion transceiver gives the carrier and transmits
          w->RadioTx = 1;
        }
        return inner->BeforeStatus(w, poll);
      }
    } extIo;
    extIo.inner = &poke;
    TuningRun run = RunTuning(AntennaKind::ShortVertical, 3.65e6, TuningRunOptions{},
                              c.extIo ? static_cast<TuningPoke*>(&extIo) : &poke);
    ASSERT_TRUE(poke.done) << "the recovery stage was not reached";
    ASSERT_TRUE(run.recoveryRan);
    EXPECT_EQ(run.stored, c.stored);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(Count(run.commands, kCmdClearProtections), c.clearCommands);
    // The end queues the attenuator's operating step; the cycle limit also the protection.
    EXPECT_EQ(Count(run.commands, kCmdAttenuator), 1);
    EXPECT_EQ(Count(run.commands, kCmdProtectionOn), c.protectionBackOn ? 2 : 1);
    if (!c.stored) {
      EXPECT_LT(run.recoveryReadings, full.recoveryReadings);
    }
  }
}
