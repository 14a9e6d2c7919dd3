// A complete automatic tuning run in-process against the simulated amplifier micro with its tuner, load and amplifier physics over a modelled link, for the tuning reports and the tests.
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
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "platform/board_clock.h"
#include "record/defaults.h"
#include "record/globals.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "sim/amp_micro.h"
#include "tuner/auto_tune.h"
#include "tuner/auto_tune_recovery.h"
#include "tuner/link_attach.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

// Time the modelled link spends, on the board clock.
void Spend(double seconds) { AdvanceBoardClock(std::llround(seconds * 1e6)); }

constexpr double kByteSeconds = 10.0 / 115200;  // start bit, 8 data bits, stop bit
constexpr double kMicroReactionSeconds = 0.0005;

// One exchange: two CRC characters and the text each way, plus the micro's reaction.
double Exchange(size_t textOut, size_t textIn) {
  return static_cast<double>(4 + textOut + textIn) * kByteSeconds + kMicroReactionSeconds;
}

bool SetsTuneValue(int code) {
  return code == kCmdSendTuneValue || code == kCmdRecallTuneValue || code == kCmdTunerBypassKeep ||
         code == kCmdTunerDefault || code == kCmdTunerBypassZero;
}

char HexOf(int v) { return "0123456789ABCDEF"[v & 15]; }

// The controller's works record with the simulated micro and a load behind the tuner.
struct Bench {
  Bench(std::complex<double> z, double freqHz, const TuningRunOptions& options)
      : works(std::make_unique<Works>()), setup(std::make_unique<SetupText>()), load(z), hz(freqHz) {
    Works* w = works.get();
    w->setup = setup.get();
    InitGlobalVar(w);
    InitCalibrationDefaults(w);
    InitErrorTable(w);
    InitAutoTuneDefaults(w);
    AttachTunerToLink();
    w->setup->AutoTuneTipo = options.tipo;
    w->errorFlags = 0;
    w->microReady = 1;
    w->AutoTuneMode = 1;
    w->AutoTuneMaxCicli = static_cast<uint8_t>(options.cycleLimit);
    w->SWRescAutoTune = options.target;
    w->ModeWorkIdx = 0;
    w->freqHz = static_cast<int32_t>(freqHz);
    w->NumBanco = 0;
    w->antenna = 0;
    micro.SetTimeScale(0);  // the heat of the stage plays no part here
    micro.SetLoad([z](double f, uint32_t word) { return ReflectionOf(TunerInputImpedance(f, word, z)); });
    micro.SetRfFrequency(freqHz);
    micro.SetDrive(kTuningRunDriveWatts);
    micro.SetTransmitting(false);  // the carrier comes with the key
    if (options.storedWord != 0) {
      w->TuneVal = options.storedWord;
      TabAtuSlot slot{1, static_cast<uint8_t>(DecodeModoFromTuneval(options.storedWord)),
                      static_cast<uint16_t>(DecodeInduttanzaFromTuneval(options.storedWord)),
                      static_cast<uint16_t>(DecodeCapacitaFromTuneval(options.storedWord))};
      SaveTuneValsuTabRam(w, slot, AtuIdxSearch(w->freqHz, nullptr, nullptr, nullptr, nullptr), 0);
    }
    // The relays before the key: the tuner's setting, and the amplifier in operate or standby as
    // the operator left it (the attenuator key's selection follows).
    w->TuneVal = options.startWord;
    Command(kCmdSendTuneValue);
    Command(options.operate ? kCmdAmpOperate : kCmdAmpBypass);
    Poll();
    words.clear();
    commands.clear();
  }

  double Swr(uint32_t word) const { return SwrOfReflection(ReflectionOf(TunerInputImpedance(hz, word, load))); }

  // One status poll through the controller's decoding and steering. An alarm raised by a poke
  // stays latched in the amplifier until CPFFFF clears it.
  void Poll(bool alarm = false) {
    Works* w = works.get();
    alarmLatched = alarmLatched || alarm;
    std::string reply = micro.AnswerText("ST;");
    if (alarmLatched && reply.size() > 3) reply[3] = HexOf(micro.Snapshot().bypass ? 8 | 6 | 1 : 6 | 1);
    Spend(Exchange(3, reply.size()));
    LastCmdSent(w, 'S', 'T', kCmdStatus);
    DecodeCatCmd(w, reply.c_str(), static_cast<int>(reply.size()));
  }

  // One command and its reply; the tune value commands set the tuner's relays.
  void Command(int code) {
    Works* w = works.get();
    char text[32];
    int length = BuildLinearCommand(w, code, text, sizeof text);
    if (length <= 0) return;
    if (SetsTuneValue(code) && w->TuneVal.load() != micro.Snapshot().tuneWord) {
      AmpTruth truth = micro.Truth();
      relayPowerW = std::max(relayPowerW, truth.op.fwdW);
      if (!truth.controls.bypass) relayInOperate = true;
      words.push_back(w->TuneVal.load());
    }
    LastCmdSent(w, text[0], text[1], code);
    AfterLinearCommandSent(w, code, text);
    std::string reply = micro.AnswerText(std::string(text, static_cast<size_t>(length)));
    Spend(Exchange(static_cast<size_t>(length), reply.size()));
    if (code == kCmdClearProtections) alarmLatched = false;
    commands.push_back(code);
    DecodeCatCmd(w, reply.c_str(), static_cast<int>(reply.size()));
  }

  std::unique_ptr<Works> works;
  std::unique_ptr<SetupText> setup;
  std::complex<double> load;
  double hz;
  AmpMicroSim micro{60};
  bool alarmLatched = false;
  double relayPowerW = 0;
  bool relayInOperate = false;
  std::vector<uint32_t> words;
  std::vector<int> commands;
};

}  // namespace

int RelayChange(uint32_t from, uint32_t to) { return std::popcount(from ^ to); }

TuningRun RunTuning(AntennaKind kind, double hz, const TuningRunOptions& options, TuningPoke* poke) {
  return RunTuningOnLoad(AntennaImpedance(Antenna{kind, 0}, hz), hz, options, poke);
}

TuningRun RunTuningOnLoad(std::complex<double> load, double hz, const TuningRunOptions& options, TuningPoke* poke) {
  SetTuneRecoveryEnabled(options.recovery);
  Bench b(load, hz, options);
  Works* w = b.works.get();
  const int64_t startUs = BoardNowUs();
  if (options.fine) {
    TuneFineKey(w);
  } else {
    TuneCompleteKey(w);
  }
  b.micro.SetTransmitting(true);
  TuningRun run;
  int next = kCmdStatus;
  bool ended = false;
  size_t wordsAtRecovery = SIZE_MAX;
  // The link's steering: the status decoding's own, and the command choice as the link makes it.
  for (int guard = 0; guard < 100000; ++guard) {
    if (next != kCmdStatus) {
      b.Command(next);
      next = linearProcessStatus.load();
      if (ended) break;
      continue;
    }
    bool alarm = poke != nullptr && w->tuneState.load() != 0 && poke->BeforeStatus(w, run.polls);
    const bool wasTuning = w->tuneState.load() != 0;
    b.Poll(alarm);
    ++run.polls;
    // Only the tuning's own step ends it: the steering leaves a running tuning's state non-zero.
    if (wasTuning && w->tuneState.load() == 0) ended = true;
    if (wordsAtRecovery == SIZE_MAX && w->autoTuneStep.load() >= kTuneRecoveryStart &&
        w->autoTuneStep.load() <= kTuneRecoveryLast)
      wordsAtRecovery = b.words.size();
    next = linearProcessStatus.load();
    // A tuning ended from outside (a key) leaves the loop once its last tune value went out.
    if (!ended && !wasTuning && w->tuneState.load() == 0 && next == kCmdStatus) break;
  }
  SetTuneRecoveryEnabled(true);
  run.seconds = static_cast<double>(BoardNowUs() - startUs) / 1e6;
  run.readings = w->tuneReadings.load();
  run.word = b.micro.Snapshot().tuneWord;
  // What the end of the tuning queued goes out after it, between status polls as the link sends it.
  for (int guard = 0; guard < 200 && !CmdQueueEmpty(w); ++guard) {
    b.Poll();
    int code = linearProcessStatus.load();
    if (code != kCmdStatus && code != kCmdFreqPoll) b.Command(code);
  }
  b.Poll();
  run.commands = b.commands;
  run.reached = b.Swr(run.word);
  BestMatch best = BestReachableSwr(hz, load);
  run.best = best.swr;
  run.bestWord = best.word;
  for (int code : {kErrTuneTimeout, kErrTuneSwrWarning, kErrTuneMaxSwr, kErrTuneLowPower})
    if (ExistError(w, code) != 0) run.errors.push_back(code);
  // With a tune in the memory before, the tuning stored when it ended without a tuning error.
  run.stored = LoadTuneValFromTabRam(w, AtuIdxSearch(w->freqHz, nullptr, nullptr, nullptr, nullptr), 0).valid == 1 &&
               (options.storedWord == 0 || run.errors.empty());
  TuneRecoveryStats stats = LastTuneRecovery();
  run.recoveryRan = stats.ran;
  run.searchReadings = stats.ran ? stats.searchReadings : run.readings;
  run.recoveryReadings = stats.ran ? run.readings - stats.searchReadings : 0;
  run.recoveryCycles = stats.ran ? stats.cycles : 0;
  run.searchWord = stats.ran ? stats.searchBestWord : run.word;
  run.searchReached = b.Swr(run.searchWord);
  run.words = b.words;
  if (wordsAtRecovery < b.words.size()) {
    auto at = std::find(b.words.begin() + static_cast<long>(wordsAtRecovery), b.words.end(), run.word);
    if (at != b.words.end() && run.word != run.searchWord)
      run.recoveryBestAt = static_cast<int>(at - b.words.begin() - static_cast<long>(wordsAtRecovery)) + 1;
  }
  uint32_t previous = options.startWord;
  for (size_t i = 0; i < b.words.size(); ++i) {
    int change = RelayChange(previous, b.words[i]);
    run.relayOperations += change;
    int& most = i < wordsAtRecovery ? run.searchRelayChange : run.recoveryRelayChange;
    most = std::max(most, change);
    previous = b.words[i];
  }
  run.relayPowerW = b.relayPowerW;
  run.relayInOperate = b.relayInOperate;
  run.operatesAfter = !b.micro.Snapshot().bypass;
  char message[kTuneMessageSize];
  CopyTuneMessage(w, message, sizeof message);
  run.tuneMessage = message;
  return run;
}
