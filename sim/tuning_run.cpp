// A complete automatic tuning run in-process against the simulated tuner, antenna and amplifier physics over a modelled link, for the tuning report and the tests.
#include "sim/tuning_run.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "amplifier/amp_commands.h"
#include "amplifier/amp_decoder.h"
#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "amplifier/telemetry.h"
#include "record/defaults.h"
#include "record/globals.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "sim/amp_physics.h"
#include "tuner/auto_tune.h"
#include "tuner/auto_tune_recovery.h"
#include "tuner/link_attach.h"
#include "tuner/tune_memory.h"

namespace {

// Time the modelled link spends, on the board clock.
void Spend(double seconds) { AdvanceBoardClock(std::llround(seconds * 1e6)); }

constexpr double kByteSeconds = 10.0 / 115200;  // start bit, 8 data bits, stop bit
constexpr double kMicroReactionSeconds = 0.0005;
constexpr int kStatusReplyLength = 37;  // "ST" + 4 state digits ... ";"

// One exchange: two CRC characters and the text each way, plus the micro's reaction.
double Exchange(int textOut, int textIn) { return (4 + textOut + textIn) * kByteSeconds + kMicroReactionSeconds; }

// The controller's works record with the amplifier physics and an antenna behind the tuner.
struct Bench {
  Bench(AntennaKind kind, double hz, const TuningRunOptions& options)
      : works(std::make_unique<Works>()), setup(std::make_unique<SetupText>()) {
    Works* w = works.get();
    w->setup = setup.get();
    InitGlobalVar(w);
    InitCalibrationDefaults(w);
    InitErrorTable(w);
    InitAutoTuneDefaults(w);
    AttachTunerToLink();
    w->errorFlags = 0;
    w->microReady = 1;
    w->AutoTuneMode = 1;
    w->AutoTuneMaxCicli = static_cast<uint8_t>(options.cycleLimit);
    w->SWRescAutoTune = options.target;
    w->ModeWorkIdx = 0;
    w->freqHz = static_cast<int32_t>(hz);
    w->NumBanco = 0;
    w->antenna = 0;
    w->TuneVal = options.startWord;
    model = std::make_shared<TunerAntennaModel>(Antenna{kind, 0});
    physics.SetLoad(LoadHookOf(model));
    physics.SetDrive(kTuningRunDriveWatts);
    controls.transmitting = true;
    controls.bypass = true;  // the amplifier stands by; the tune carrier goes to the tuner as it is
    controls.freqHz = hz;
    relayWord = w->TuneVal;
  }

  // One status poll: the counts of the physics, decoded as the controller decodes them. An alarm
  // stays latched in the amplifier until CPFFFF clears it.
  void Status(bool alarm) {
    alarmLatched = alarmLatched || alarm;
    alarm = alarmLatched;
    Works* w = works.get();
    controls.tuneWord = relayWord;
    AmpReadings r = physics.Read(controls);
    w->adcIn = static_cast<uint16_t>(r.adcIn);
    w->adcFwd = static_cast<uint16_t>(r.adcFwd);
    w->adcRefl = static_cast<uint16_t>(r.adcRefl);
    w->ampState1 = static_cast<uint8_t>(1 | 8 | (alarm ? 2 : 0));  // transmitting, amplifier in bypass
    UpdatePowersFromReadings(w);  // as the status decoding does
  }

  // One command and its reply; the tune value commands set the tuner's relays.
  void Command(int code) {
    Works* w = works.get();
    char text[32];
    int length = BuildLinearCommand(w, code, text, sizeof text);
    AfterLinearCommandSent(w, code, text);
    if (code == kCmdSendTuneValue || code == kCmdRecallTuneValue || code == kCmdTunerBypassKeep ||
        code == kCmdTunerDefault || code == kCmdTunerBypassZero) {
      if (w->TuneVal.load() != relayWord) words.push_back(w->TuneVal.load());
      relayWord = w->TuneVal;
    }
    Spend(Exchange(length, length) + 0.020);
    if (code == kCmdClearProtections) alarmLatched = false;
    commands.push_back(code);
  }

  std::unique_ptr<Works> works;
  std::unique_ptr<SetupText> setup;
  std::shared_ptr<TunerAntennaModel> model;
  AmpPhysics physics{60};
  AmpControls controls;
  uint32_t relayWord = 0;
  bool alarmLatched = false;
  std::vector<uint32_t> words;
  std::vector<int> commands;
};

}  // namespace

int RelayChange(uint32_t from, uint32_t to) { return std::popcount(from ^ to); }

TuningRun RunTuning(AntennaKind kind, double hz, const TuningRunOptions& options, TuningPoke* poke) {
  SetTuneRecoveryEnabled(options.recovery);
  Bench b(kind, hz, options);
  Works* w = b.works.get();
  const int64_t startUs = BoardNowUs();
  if (options.fine) {
    TuneFineKey(w);
  } else {
    TuneCompleteKey(w);
  }
  TuningRun run;
  int next = kCmdStatus;
  bool ended = false;
  size_t wordsAtRecovery = SIZE_MAX;
  // The link's steering: the status decoding's own, and the command choice as the link makes it.
  for (int guard = 0; guard < 100000; ++guard) {
    if (next != kCmdStatus) {
      b.Command(next);
      NextCmdPriority(w, kCmdStatus);
      next = linearProcessStatus.load();
      if (ended) break;
      continue;
    }
    bool alarm = poke != nullptr && w->tuneState.load() != 0 && poke->BeforeStatus(w, run.polls);
    b.Status(alarm);
    Spend(Exchange(3, kStatusReplyLength));
    ++run.polls;
    // Only the tuning's own step ends it: the steering leaves a running tuning's state non-zero.
    const bool wasTuning = w->tuneState.load() != 0;
    SteerStatusReply(w);  // its pauses move the stepping board clock on
    if (wasTuning && w->tuneState.load() == 0) ended = true;
    if (wordsAtRecovery == SIZE_MAX && w->autoTuneStep.load() >= kTuneRecoveryStart &&
        w->autoTuneStep.load() <= kTuneRecoveryLast)
      wordsAtRecovery = b.words.size();
    next = linearProcessStatus.load();
    // A tuning ended from outside (a key) leaves the loop once its last tune value went out.
    if (!ended && !wasTuning && w->tuneState.load() == 0 && next == kCmdStatus) break;
  }
  SetTuneRecoveryEnabled(true);
  // What the end of the tuning queued goes out after it.
  for (int code = TakeQueuedCmd(w); code >= 0; code = TakeQueuedCmd(w)) b.commands.push_back(code);
  run.commands = b.commands;
  run.readings = w->tuneReadings.load();
  run.seconds = static_cast<double>(BoardNowUs() - startUs) / 1e6;
  run.word = b.relayWord;
  run.reached = b.model->Swr(hz, b.relayWord);
  BestMatch best = b.model->BestReachable(hz);
  run.best = best.swr;
  run.bestWord = best.word;
  run.stored = LoadTuneValFromTabRam(w, AtuIdxSearch(w->freqHz, nullptr, nullptr, nullptr, nullptr), 0).valid == 1;
  for (int code : {kErrTuneTimeout, kErrTuneSwrWarning, kErrTuneMaxSwr, kErrTuneLowPower})
    if (ExistError(w, code) != 0) run.errors.push_back(code);
  TuneRecoveryStats stats = LastTuneRecovery();
  run.recoveryRan = stats.ran;
  run.searchReadings = stats.ran ? stats.searchReadings : run.readings;
  run.recoveryReadings = stats.ran ? run.readings - stats.searchReadings : 0;
  run.recoveryCycles = stats.ran ? stats.cycles : 0;
  run.searchWord = stats.ran ? stats.searchBestWord : run.word;
  run.searchReached = b.model->Swr(hz, run.searchWord);
  run.words = b.words;
  if (wordsAtRecovery < b.words.size()) {
    auto at = std::find(b.words.begin() + static_cast<long>(wordsAtRecovery), b.words.end(), run.word);
    if (at != b.words.end() && run.word != run.searchWord)
      run.recoveryBestAt = static_cast<int>(at - b.words.begin() - static_cast<long>(wordsAtRecovery)) + 1;
  }
  uint32_t previous = options.startWord;
  for (size_t i = 0; i < b.words.size(); ++i) {
    int change = RelayChange(previous, b.words[i]);
    int& most = i < wordsAtRecovery ? run.searchRelayChange : run.recoveryRelayChange;
    most = std::max(most, change);
    previous = b.words[i];
  }
  return run;
}
