// Automatic tuning: start and refusals, the searches' states and walks against scripted readings, the end and its storing rule, the cycle limit, the table operations and the transceiver-started rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include "std_regex.h"
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "amplifier/status_steering.h"
#include "record/globals.h"
#include "platform/board_clock.h"
#include "test_support.h"
#include "tuner/auto_tune.h"
#include "tuner/auto_tune_recovery.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

constexpr int32_t kFreq = 7100000;
constexpr uint32_t kCL = 1u << 23;
constexpr uint32_t kLC = 1u << 18;

int CodeOf(uint32_t word) { return DecodeCapacitaFromTuneval(word); }
int LOf(uint32_t word) { return DecodeInduttanzaFromTuneval(word); }

// A bowl around one CL setting, never low enough for the 1.1 rule: the lowest SWR is 1.3 at
// exactly (C 37, L 77, network CL); network LC is 2 worse everywhere. Neighbours differ by 0.02,
// so that the walks' comparison of SWR hundredths (truncated) always sees the difference.
float Bowl(uint32_t word) {
  float d = 0.02f * static_cast<float>(std::abs(CodeOf(word) - 37) + std::abs(LOf(word) - 77));
  return 1.3f + d + ((word & kCL) ? 0.0f : 2.0f);
}

// One reading the amplifier reports for the word it holds.
struct Reading {
  float swr = 2.0f;
  bool alarm = false;
};

// The link thread's part around the search, in the test's hands: every status reply carries the
// reading of the word the amplifier holds, then the status steering runs as the decoder does it.
class ScriptedLink {
 public:
  explicit ScriptedLink(Works* w) : w_(w) {}

  std::function<Reading(uint32_t)> readingOf = [](uint32_t word) { return Reading{Bowl(word), false}; };
  uint16_t adcIn = 500;  // input power present

  // Runs until the tuning has ended and the tune value after it went out (or maxPolls).
  void Run(int maxPolls = 20000) {
    int next = kCmdStatus;
    bool ended = false;
    for (int polls = 0; polls < maxPolls;) {
      if (next != kCmdStatus) {
        Send(next);
        NextCmdPriority(w_, kCmdStatus);
        next = linearProcessStatus.load();
        if (ended) return;
        continue;
      }
      ++polls;
      Status();
      // The link's own steering, without its pauses.
      const uint8_t state = w_->tuneState.load();
      const StatusSteering s = SteerAfterStatus(state, w_->swr.load());
      if (s.tuneState != state) w_->tuneState = s.tuneState;
      if (s.tuneStep) {
        if (w_->cmdQueueActive.load() == 0) {
          steps.push_back(w_->autoTuneStep.load());
          if (IsReadingState(w_->autoTuneStep.load())) read.push_back(amplifierWord);
        }
        TuneTask(w_);
        if (w_->tuneState.load() == 0) ended = true;
      }
      next = s.next;
      if (s.queuedFirst) {
        int code = TakeQueuedCmd(w_);
        if (code < 0) return;  // nothing runs and nothing is left to send
        next = code;
      }
    }
  }

  static bool IsReadingState(int s) {
    return (s >= kTuneCoarseFirstLC && s <= kTuneCoarseScanCL && s != kTuneCoarseStartCL) ||
           (s >= kTuneWalkCUp && s <= kTuneWalkLDown) || (s >= kTuneFineCUp && s <= kTuneFineCDownAbove);
  }

  uint32_t amplifierWord = 0x00800000;
  std::vector<int> sent;            // command codes in the order they went out
  std::vector<int> steps;           // autoTuneStep at every search step
  std::vector<uint32_t> read;       // words of the readings the evaluating states took

 private:
  // An alarm stays latched in the amplifier until CPFFFF clears it.
  void Status() {
    Reading r = readingOf(amplifierWord);
    alarmLatched_ = alarmLatched_ || r.alarm;
    w_->adcIn = adcIn;
    bool power = adcIn > 0;
    w_->swr = power ? r.swr : 0.0f;
    w_->pwrFwd = power ? 5.0f : 0.0f;
    w_->ampState1 = static_cast<uint8_t>(alarmLatched_ ? 2 : 0);
  }
  void Send(int code) {
    sent.push_back(code);
    if (code == kCmdClearProtections) alarmLatched_ = false;
    char text[32];
    BuildLinearCommand(w_, code, text, sizeof text);
    AfterLinearCommandSent(w_, code, text);
    if (code == kCmdSendTuneValue || code == kCmdRecallTuneValue || code == kCmdTunerBypassKeep ||
        code == kCmdTunerDefault || code == kCmdTunerBypassZero)
      amplifierWord = w_->TuneVal.load();
  }
  Works* w_;
  bool alarmLatched_ = false;
};

class AutoTune : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockStepping(true);  // the search's pauses pass at once, in board time
    InitCalibrationDefaults(w.get());
    InitErrorTable(w.get());
    InitAutoTuneDefaults(w.get());
    w->errorFlags = 0;
    w->microReady = 1;
    w->AutoTuneMode = 1;
    w->AutoTuneMaxCicli = 0;
    w->SWRescAutoTune = 0;
    w->ModeWorkIdx = 0;
    w->freqHz = kFreq;
    w->NumBanco = 0;
    w->antenna = 0;
    w->TuneVal = 0x00800000;
    w->setup->AutoTuneTipo = '0';  // the written complete search
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    log = testing::internal::GetCapturedStderr();
    SetBoardClockScale(1.0);
    SetTuneRecoveryEnabled(true);
  }
  std::string Log() {
    log = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return log;
  }
  TabAtuSlot StoredSlot() { return LoadTuneValFromTabRam(w.get(), AtuIdxSearch(kFreq, nullptr, nullptr, nullptr, nullptr), 0); }
  // Starts a search from the tune keys and drains the set-up burst as the link would.
  void PressComplete() { TuneCompleteKey(w.get()); }

  TempBoardRoot root;
  TestWorks w;
  ScriptedLink link{w.get()};
  std::string log;
};

std::vector<int> Distinct(const std::vector<int>& v) {
  std::vector<int> out;
  for (int x : v)
    if (out.empty() || out.back() != x) out.push_back(x);
  return out;
}

}  // namespace

TEST_F(AutoTune, StartQueuesTheSetUpBurstInOrder) {
  w->ampState0 = 1;  // an antenna input is in use
  w->antennaIn = 2;
  w->tsValues[0] = 1234;
  w->FineTuneNext = 0;
  ASSERT_TRUE(StartAutotune(w.get()));
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdProtectionOn, kCmdAntennaInput, kCmdAttenuatorTune,
                                                    kCmdThresholds, kCmdClearProtections, kCmdProtectionOff}));
  EXPECT_EQ(w->antennaIn, 0);
  EXPECT_EQ(w->tsValues[0], 4095);
  EXPECT_EQ(w->cmdQueueActive, 1);
  EXPECT_EQ(w->tuneState, 1);
  EXPECT_EQ(w->autoTuneStep, kTuneCompleteStart);

  w->ampState0 = 0;
  w->FineTuneNext = 1;
  ASSERT_TRUE(StartAutotune(w.get()));
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdProtectionOn, kCmdAttenuatorTune, kCmdThresholds,
                                                    kCmdClearProtections, kCmdProtectionOff}));
  EXPECT_EQ(w->autoTuneStep, kTuneFineStart);
}

TEST_F(AutoTune, BypassedTunerRefusesAndTheNextKeyPressIsNoTune) {
  w->TunerBypassed = 1;
  w->TuneVal = 0x00010000;
  EXPECT_FALSE(StartAutotune(w.get()));
  EXPECT_EQ(w->tuneRequest, 0x08);
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_EQ(w->cmdQueueActive, 0);
  EXPECT_TRUE(DrainQueue(w.get()).empty());
  EXPECT_EQ(w->TuneVal, 0x00010000u);
  EXPECT_EQ(w->TunerBypassed, 1);

  w->TunerBypassed = 0;
  Log();
  GoTune(w.get());
  EXPECT_NE(Log().find("NO TUNE!!\n"), std::string::npos);
  EXPECT_EQ(w->NoticeFlags & 0x20, 0x20);
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_TRUE(DrainQueue(w.get()).empty());
}

TEST_F(AutoTune, TuneKeysRules) {
  struct Case {
    const char* what;
    uint8_t bypassed, tuneEnabled, autoTuneMode;
    bool fine;
    bool starts;
    uint8_t notice;  // NoticeFlags afterwards (0x02 set before)
    int entry;
  };
  const Case cases[] = {
      {"fine key", 0, 0, 1, true, true, 0x00, kTuneFineStart},
      {"complete key", 0, 0, 1, false, true, 0x00, kTuneCompleteStart},
      {"bypassed tuner", 1, 0, 1, true, false, 0x42, 0},
      {"no tuner installed", 0, 0x80, 1, false, false, 0x00, 0},
      {"tuning not allowed", 0, 0, 0, false, false, 0x20, 0},
  };
  for (const Case& c : cases) {
    w->tuneState = 0;
    w->tuneRequest = 0;
    w->NoticeFlags = 0x02;
    w->TunerBypassed = c.bypassed;
    w->TUNEenabled = c.tuneEnabled;
    w->AutoTuneMode = c.autoTuneMode;
    w->autoTuneStep = 0;
    w->FineTuneNext = c.fine ? 0 : 1;
    if (c.fine) {
      TuneFineKey(w.get());
    } else {
      TuneCompleteKey(w.get());
    }
    EXPECT_EQ(w->tuneState != 0, c.starts) << c.what;
    EXPECT_EQ(w->NoticeFlags, c.notice) << c.what;
    if (c.starts) {
      EXPECT_EQ(w->autoTuneStep, c.entry) << c.what;
    }
    DrainQueue(w.get());
    w->cmdQueueActive = 0;
  }
}

TEST_F(AutoTune, KeyDuringATuningAbortsWithoutStoring) {
  PressComplete();
  link.Run(40);  // into the coarse scan
  ASSERT_EQ(w->tuneState, 1);
  uint32_t word = w->TuneVal;
  DrainQueue(w.get());
  int64_t before = BoardNowUs();
  TuneCompleteKey(w.get());
  EXPECT_EQ(BoardNowUs() - before, 1'000'000);  // the end's pause of 1 s
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdAttenuator}));
  EXPECT_EQ(w->TuneVal, word);  // the abort leaves the tuner where the search was
  EXPECT_EQ(StoredSlot().valid, 0);
  EXPECT_EQ(w->tsBandSent, -1);
}

TEST_F(AutoTune, AbortIsNotUndoneByALateStatusSteering) {
  PressComplete();
  link.Run(40);
  ASSERT_EQ(w->tuneState, 1);
  int readings = w->tuneReadings;
  int step = w->autoTuneStep;
  GoTune(w.get());  // the key aborts from the button thread ...
  ASSERT_EQ(w->tuneState, 0);
  w->tuneState = 3;  // ... while the link thread was still steering the last status reply
  w->tuneState = 1;
  TuneTask(w.get());
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_EQ(w->tuneReadings, readings);
  EXPECT_EQ(w->autoTuneStep, step);
}

TEST_F(AutoTune, ExtIoKeyStartAsksForTheCarrier) {
  w->ModeWorkIdx = 1;
  w->tuneRequest = 0x40;
  GoTune(w.get());
  EXPECT_EQ(w->tuneState, 1);
  EXPECT_EQ(w->tuneRequest, 0x10);
  // The search waits for the transceiver's transmission before it counts readings.
  link.Run(20);
  EXPECT_EQ(w->autoTuneStep, kTuneCompleteWaitTx);
  EXPECT_EQ(cnttune, 0);
}

TEST_F(AutoTune, CoarseScanVisitsPowersOfTwoInBothNetworks) {
  link.readingOf = [](uint32_t) { return Reading{3.0f, false}; };
  PressComplete();
  link.Run();
  std::vector<uint32_t> expected;
  for (uint32_t mode : {kLC, kCL}) {
    auto word = [&](int c, int l) {
      w->TuneVal = mode;
      SetC(w.get(), c);
      SetI(w.get(), l);
      return w->TuneVal.load();
    };
    expected.push_back(word(0, 0));
    for (int c : {1, 2, 4, 8, 16, 32, 64, 128, 256, 511})
      for (int l = 4; l <= 256; l *= 2) expected.push_back(word(c, l));
  }
  ASSERT_GE(link.read.size(), expected.size());
  EXPECT_EQ(std::vector<uint32_t>(link.read.begin(), link.read.begin() + static_cast<long>(expected.size())), expected);
}

TEST_F(AutoTune, CompleteSearchRunsEveryStateAndAppliesTheBest) {
  SetTuneRecoveryEnabled(false);  // the search alone: the bowl's lowest SWR is above 1.1
  PressComplete();
  link.Run();
  std::vector<int> states = Distinct(link.steps);
  const std::vector<int> head = {kTuneCompleteStart, kTuneCompleteWaitTx, kTuneCompleteWaitDrive, kTuneCoarseStartLC,
                                 kTuneCoarseFirstLC, kTuneCoarseScanLC,  kTuneCoarseStartCL,  kTuneCoarseFirstCL,
                                 kTuneCoarseScanCL,  kTuneCoarsePause,   kTuneCoarseSort,     kTuneWalkStart,
                                 kTuneWalkCUp,       kTuneWalkCDown,     kTuneWalkLUp,        kTuneWalkLDown,
                                 kTuneWalkNext,      kTuneWalkAgain,     kTuneWalkStart};
  ASSERT_GE(states.size(), head.size());
  EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(std::count(states.begin(), states.end(), kTuneWalkAgain), 2);  // three candidates
  auto at457 = std::find(states.begin(), states.end(), kTuneWalkDone);
  ASSERT_NE(at457, states.end());
  EXPECT_EQ(std::vector<int>(at457, at457 + 5), (std::vector<int>{kTuneWalkDone, kTuneFineStart, kTuneFineWaitTx, kTuneFineWaitDrive, kTuneFineBegin}));
  EXPECT_EQ(std::vector<int>(states.end() - 2, states.end()), (std::vector<int>{kTuneFinePause, kTuneFineEnd}));

  // The separable bowl is found exactly, applied, sent last and stored.
  uint32_t best = w->TuneVal;
  EXPECT_EQ(CodeOf(best), 37);
  EXPECT_EQ(LOf(best), 77);
  EXPECT_EQ(best & (kCL | kLC), kCL);
  EXPECT_EQ(link.amplifierWord, best);
  TabAtuSlot slot = StoredSlot();
  EXPECT_EQ(slot.valid, 1);
  EXPECT_EQ(slot.C, 37);
  EXPECT_EQ(slot.L, 77);
  EXPECT_EQ(slot.mode, 1);
  EXPECT_TRUE(root.Exists("/opt/set/atu_ant1.txt"));
  EXPECT_EQ(w->errCount, 0);
  EXPECT_EQ(w->tuneRequest & 0x04, 0x04);
  // The attenuator goes back to the operating step once the search is over.
  EXPECT_EQ(link.sent.back(), kCmdSendTuneValue);
  EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdAttenuator}));
}

TEST_F(AutoTune, FineSearchWalksCAtElevenInductances) {
  w->TuneVal = kCL;
  SetC(w.get(), 30);
  SetI(w.get(), 70);
  w->FineTuneNext = 1;
  SetTuneRecoveryEnabled(false);  // the search alone: the bowl's lowest SWR is above 1.1
  TuneFineKey(w.get());
  link.Run();
  // The L values at which C walks ran: the start, five below, five above.
  std::set<int> walkL;
  const std::vector<uint32_t>& words = link.read;
  for (uint32_t word : words) walkL.insert(LOf(word));
  std::set<int> expected;
  for (int l = 65; l <= 75; ++l) expected.insert(l);
  EXPECT_EQ(walkL, expected);
  // Along C it walked from the start while the SWR fell: 30 up to 37 and one step past.
  int maxC = 0;
  for (uint32_t word : words) maxC = std::max(maxC, CodeOf(word));
  EXPECT_EQ(maxC, 38);
  EXPECT_EQ(CodeOf(w->TuneVal), 37);
  EXPECT_EQ(LOf(w->TuneVal), 75);  // the best of the eleven inductances
  EXPECT_EQ(StoredSlot().valid, 1);
}

TEST_F(AutoTune, CWalkStopsAt511) {
  link.readingOf = [](uint32_t word) { return Reading{3.0f - 0.001f * static_cast<float>(CodeOf(word)), false}; };
  w->TuneVal = kCL;
  SetC(w.get(), 509);
  SetI(w.get(), 100);
  w->FineTuneNext = 1;
  TuneFineKey(w.get());
  link.Run();
  ASSERT_FALSE(link.read.empty());
  for (uint32_t word : link.read) EXPECT_GE(CodeOf(word), 509) << std::hex << word;
  EXPECT_EQ(CodeOf(w->TuneVal), 511);
}

TEST_F(AutoTune, TargetHitInTheCoarseScanEndsAndStores) {
  uint32_t target = kLC;
  {
    w->TuneVal = kLC;
    SetC(w.get(), 4);
    SetI(w.get(), 16);
    target = w->TuneVal;
    w->TuneVal = 0x00800000;
  }
  link.readingOf = [target](uint32_t word) { return Reading{word == target ? 1.4f : 3.0f, false}; };
  w->SWRescAutoTune = 1.5f;
  PressComplete();
  link.Run();
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_EQ(link.read.back(), target);
  EXPECT_EQ(link.read.size(), 1u + 2 * 7 + 3);  // (0,0), C 1 and C 2 with seven L, then C 4 up to L 16
  EXPECT_EQ(link.amplifierWord, target);
  EXPECT_EQ(StoredSlot().valid, 1);
  EXPECT_EQ(StoredSlot().C, 4);
  EXPECT_EQ(StoredSlot().L, 16);
  EXPECT_NE(Log().find("ESC AUTO TUNE TARGET FOUND! 01.40 ( 1.5000) FOUND -> 01.40!\n"), std::string::npos);
}

TEST_F(AutoTune, StoresAtSixButNotAboveSix) {
  struct Case {
    float swr;
    bool stored;
    int error;  // expected error code, -1 none
  };
  for (Case c : {Case{6.0f, true, -1}, Case{6.01f, false, kErrTuneMaxSwr}}) {
    InitAutoTuneDefaults(w.get());
    for (int code : {kErrTuneMaxSwr, kErrTuneLowPower}) DeleteErrore(w.get(), code);
    TabAtuSlot empty{};
    SaveTuneValsuTabRam(w.get(), empty, AtuIdxSearch(kFreq, nullptr, nullptr, nullptr, nullptr), 0);
    ScriptedLink run(w.get());
    run.readingOf = [c](uint32_t) { return Reading{c.swr, false}; };
    PressComplete();
    run.Run();
    EXPECT_EQ(w->tuneState, 0) << c.swr;
    EXPECT_EQ(StoredSlot().valid != 0, c.stored) << c.swr;
    EXPECT_EQ(ExistError(w.get(), kErrTuneMaxSwr), c.error == kErrTuneMaxSwr ? 1 : 0) << c.swr;
    DrainQueue(w.get());
  }
  EXPECT_NE(Log().find("------- ERRORE MAX TUNE (6.010000)\n"), std::string::npos);
}

TEST_F(AutoTune, MissingInputPowerEndsAfterThirtyPolls) {
  struct Case {
    const char* what;
    int fine;
  };
  for (Case c : {Case{"complete", 0}, Case{"fine", 1}}) {
    DeleteErrore(w.get(), kErrTuneLowPower);
    ScriptedLink run(w.get());
    run.adcIn = 0;
    w->FineTuneNext = c.fine;
    GoTune(w.get());
    run.Run();
    EXPECT_EQ(w->tuneState, 0) << c.what;
    EXPECT_EQ(std::count(run.steps.begin(), run.steps.end(), c.fine ? kTuneFineWaitDrive : kTuneCompleteWaitDrive), 31) << c.what;
    EXPECT_EQ(run.steps.back(), kTuneFineEnd) << c.what;
    EXPECT_EQ(ExistError(w.get(), kErrTuneLowPower), 1) << c.what;
    EXPECT_EQ(ExistError(w.get(), kErrTuneMaxSwr), 0) << c.what;
    EXPECT_EQ(w->TuneNoPower, 0) << c.what;
    EXPECT_EQ(StoredSlot().valid, 0) << c.what;  // no reading with power: nothing measured, nothing kept
    DrainQueue(w.get());
  }
  EXPECT_NE(Log().find("ERRORE TUNE PWR IN!!!\n"), std::string::npos);
}

TEST_F(AutoTune, CycleLimitEndsWithTheBestAndProtection) {
  struct Case {
    float target;
    int error, other;
  };
  for (Case c : {Case{1.2f, kErrTuneSwrWarning, kErrTuneTimeout}, Case{0.0f, kErrTuneTimeout, kErrTuneSwrWarning}}) {
    for (int code : {kErrTuneTimeout, kErrTuneSwrWarning, kErrTuneMaxSwr}) DeleteErrore(w.get(), code);
    InitAutoTuneDefaults(w.get());
    ScriptedLink run(w.get());
    w->SWRescAutoTune = c.target;
    w->AutoTuneMaxCicli = 4;  // 100 readings
    PressComplete();
    run.Run();
    EXPECT_EQ(w->tuneState, 0);
    EXPECT_EQ(ExistError(w.get(), c.error), 1) << c.target;
    EXPECT_EQ(ExistError(w.get(), c.other), 0) << c.target;
    // Counted from the start of the CL scan (kTuneCoarseStartCL), the limit ends the phase at the step after
    // the 101st reading.
    EXPECT_EQ(w->tuneReadings, 71 + 101) << c.target;
    EXPECT_EQ(w->TuneVal, miglioretuneParam.word);
    EXPECT_EQ(run.amplifierWord, miglioretuneParam.word);
    EXPECT_EQ(StoredSlot().valid, 0);
    EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdAttenuator, kCmdProtectionOn, kCmdAttenuatorFull}));
    EXPECT_EQ(cnttune, 0);
  }
}

TEST_F(AutoTune, AlarmReadingCountsAsHundredAndClearsBeforeTheNextPoll) {
  bool first = true;
  link.readingOf = [&first](uint32_t word) {
    if (first && (word & kLC) && CodeOf(word) == 0 && LOf(word) == 0) {
      first = false;
      return Reading{2.0f, true};
    }
    return Reading{Bowl(word), false};
  };
  PressComplete();
  link.Run(60);
  EXPECT_EQ(TUNEtableL[0].swr, 100.0f);
  // The set-up burst holds the first CPFFFF; the second one follows the alarmed reading's next
  // tune value, before the next step.
  ASSERT_EQ(std::count(link.sent.begin(), link.sent.end(), kCmdClearProtections), 2);
  size_t cp = static_cast<size_t>(std::find(link.sent.rbegin(), link.sent.rend(), kCmdClearProtections) -
                                  link.sent.rbegin());
  size_t index = link.sent.size() - 1 - cp;
  EXPECT_EQ(link.sent[index - 1], kCmdSendTuneValue);
  EXPECT_EQ(std::find(link.steps.begin(), link.steps.end(), kTuneCoarseScanLC) - link.steps.begin(),
            std::find(link.steps.begin(), link.steps.end(), kTuneCoarseFirstLC) - link.steps.begin() + 1);
}

TEST_F(AutoTune, TransceiverStopEndsTheTuning) {
  w->ModeWorkIdx = 1;
  w->RadioTx = 1;
  int readings = 0;
  link.readingOf = [&](uint32_t word) {
    if (++readings > 20) w->RadioTx = 0;
    return Reading{Bowl(word), false};
  };
  PressComplete();
  link.Run();
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_EQ(w->tuneRequest & 0x08, 0x08);
  EXPECT_EQ(StoredSlot().valid, 0);
  EXPECT_NE(Log().find("esc tune TUNEMENU Da NEB\n"), std::string::npos);
}

TEST_F(AutoTune, CoarseTableKeepsTheFirstOfEqualReadings) {
  Clr_vTuneParam(w.get());
  auto put = [&](float swr, int l, int c, uint32_t word) {
    tuneParam = TuneRecord{swr, 5.0f, l, c, word};
    TuneTableSearchL(w.get());
  };
  put(2.0f, 16, 3, kLC);        // row 4
  put(2.0f, 16, 9, kLC);        // equal: kept out
  put(1.9f, 0, 5, kCL);         // L 0 in network CL: row 9
  put(0.0f, 8, 1, kLC);         // no power: no row
  put(1.5f, 512, 1, kLC);       // no L bit: no row
  EXPECT_EQ(TUNEtableL[4].C, 3);
  EXPECT_EQ(TUNEtableL[9].C, 5);
  EXPECT_EQ(TUNEtableL[3].swr, 999.0f);
  EXPECT_EQ(TUNEtableL[0].swr, 999.0f);

  // Sorting: equal rows keep their order; pairs stay aligned by the fine result.
  for (int i = 0; i < kTuneTableRows; ++i) TUNEtableL[i] = TuneRecord{999.0f, 0, 0, i, 0};
  TUNEtableL[5].swr = 1.5f;
  TUNEtableL[2].swr = 1.5f;
  TUNEtableL[7].swr = 1.2f;
  SortTuneTab(w.get());
  std::vector<int> order;
  for (int i = 0; i < kTuneCoarseRows; ++i) order.push_back(TUNEtableL[i].C);
  EXPECT_EQ(order, (std::vector<int>{7, 2, 5, 0, 1, 3, 4, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  for (int i = 0; i < kTuneTableRows; ++i) TUNEtableL[i] = TuneRecord{999.0f, 0, 0, i, 0};
  TUNEtableL[18 + 2].swr = 1.1f;
  TUNEtableL[18 + 1].swr = 1.4f;
  SortTuneTab2(w.get());
  EXPECT_EQ(TUNEtableL[18].C, 20);
  EXPECT_EQ(TUNEtableL[0].C, 2);
  EXPECT_EQ(TUNEtableL[19].C, 19);
  EXPECT_EQ(TUNEtableL[1].C, 1);
}

TEST(AutoTuneRules, TransceiverStartedTuning) {
  struct Case {
    const char* what;
    uint8_t radioTx, request, carrierRequest;
    int carrierHold, a, b;
    bool queueBusy;
    // afterwards
    uint8_t request2;
    int a2, b2, hold2;
    bool starts;
  };
  const Case cases[] = {
      {"transmission starts a tuning", 1, 0x00, 0, 0, 7, 3, false, 0x02, 0, 0, 0, true},
      {"not during a manual carrier", 1, 0x00, 0x02, 0, 7, 3, false, 0x00, 7, 3, 0, false},
      {"hold after RX counts down", 1, 0x00, 0, 4, 7, 3, false, 0x00, 7, 3, 3, false},
      {"stopped: first pass marks", 1, 0x0A, 0, 0, 0, 0, false, 0x0A, 1, 0, 0, false},
      {"stopped: waits ten passes", 1, 0x0A, 0, 0, 12, 2, false, 0x0A, 13, 2, 0, false},
      {"stopped: clears while transmitting", 1, 0x0A, 0, 0, 13, 2, false, 0x00, 13, 2, 0, false},
      {"stopped: clears after transmitting", 0, 0x1A, 0, 0, 13, 2, false, 0x00, 0, 0, 0, false},
      {"key start asks for the carrier", 0, 0x10, 0, 0, 5, 5, false, 0x30, 0, 0, 0, false},
      {"key start waits for the queue", 0, 0x10, 0, 0, 5, 5, true, 0x10, 5, 5, 0, false},
      {"carrier asked, counting", 0, 0x50, 0, 0, 5, 5, false, 0x50, 6, 5, 0, false},
      {"carrier there", 1, 0x10, 0, 0, 5, 5, false, 0x10, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    TestWorks w;
    InitErrorTable(w.get());
    w->errorFlags = 0;
    w->ModeWorkIdx = 1;
    w->AutoTuneMode = 1;
    w->RadioTx = c.radioTx;
    w->tuneRequest = c.request;
    w->CarrierRequest = c.carrierRequest;
    w->CarrierHold = c.carrierHold;
    if (c.queueBusy) IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get());
    int a = c.a, b = c.b;
    testing::internal::CaptureStderr();
    TransceiverTuneRules(w.get(), &a, &b);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(w->tuneRequest, c.request2) << c.what;
    EXPECT_EQ(a, c.a2) << c.what;
    EXPECT_EQ(b, c.b2) << c.what;
    EXPECT_EQ(w->CarrierHold, c.hold2) << c.what;
    EXPECT_EQ(w->tuneState != 0, c.starts) << c.what;
  }
}

TEST(AutoTuneRules, MissingCarrierAbortsWithErrorFourteen) {
  SetBoardClockStepping(true);
  TestWorks w;
  InitErrorTable(w.get());
  w->errorFlags = 0;
  w->ModeWorkIdx = 1;
  w->AutoTuneMode = 1;
  testing::internal::CaptureStderr();
  GoTune(w.get());
  ASSERT_EQ(w->tuneState, 1);
  DrainQueue(w.get());
  w->cmdQueueActive = 0;
  int a = 0, b = 0;
  TransceiverTuneRules(w.get(), &a, &b);
  EXPECT_EQ(w->tuneRequest & 0x20, 0x20);
  // The EXT IO link asks the transceiver and marks the request; the carrier never comes.
  w->tuneRequest = static_cast<uint8_t>((w->tuneRequest & ~0x20) | 0x40);
  int passes = 0;
  while (w->tuneState != 0 && passes < 100) {
    TransceiverTuneRules(w.get(), &a, &b);
    ++passes;
  }
  testing::internal::GetCapturedStderr();
  SetBoardClockScale(1.0);
  EXPECT_EQ(passes, 31);
  EXPECT_EQ(ExistError(w.get(), kErrTuneNebAborts), 1);
  EXPECT_EQ(w->tuneRequest & 0x50, 0);

  // Outside EXT IO mode the rules do nothing.
  w->ModeWorkIdx = 0;
  w->RadioTx = 1;
  w->tuneRequest = 0;
  TransceiverTuneRules(w.get(), &a, &b);
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_EQ(w->tuneRequest, 0);
}

// The tuning's progress text, coarse scan and fine search, is whole lines: each reading on a line
// of its own, so that other output never lands mid-line.
TEST_F(AutoTune, ProgressIsWholeLines) {
  link.readingOf = [](uint32_t) { return Reading{3.0f, false}; };
  w->SWRescAutoTune = 1.5f;
  PressComplete();
  link.Run();
  std::string text = Log();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::regex reading("\\d+-\\d+\\) Err ");
  int readings = 0;
  for (const std::string& line : SplitLines(text)) {
    auto count = std::distance(std::sregex_iterator(line.begin(), line.end(), reading), std::sregex_iterator());
    EXPECT_LE(count, 1) << line;
    if (count == 1) {
      ++readings;
      EXPECT_EQ(line.find("SWResc"), std::string::npos) << line;
    }
  }
  EXPECT_GT(readings, 1);
}
