// Tuning report: the automatic tuning against the simulated tuner and antennas on 160 to 10 m, with readings, simulated link time and the SWR reached against the best any tune word reaches.
//
// Run: vexmor_bench --benchmark_filter=TuningReport (VEXMOR_REPORT_LOG=1 keeps the search's log)
//
// The search runs in-process against the tuner and antenna physics and the amplifier physics of
// the simulated board. The link is modelled, not run: every command and status reply costs its
// bytes at 115200 baud, the micro-controller's reaction and the decoder's pauses (10 ms after a
// status reply, 10 ms more for the extra poll, 20 ms after any other reply), and the search's own
// pauses (3 ms, 10 ms, 100 ms, 1 s) advance the same simulated clock: the board clock, stepping
// (each pause moves it on at once).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/amp_decoder.h"
#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "amplifier/telemetry.h"
#include "core/globals.h"
#include "core/setup_text.h"
#include "core/works.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "sim/amp_physics.h"
#include "sim/tuner_physics.h"
#include "tuner/auto_tune.h"
#include "tuner/link_attach.h"

namespace {

// Time the modelled link spends, on the board clock.
void Spend(double seconds) { AdvanceBoardClock(std::llround(seconds * 1e6)); }

constexpr double kByteSeconds = 10.0 / 115200;  // start bit, 8 data bits, stop bit
constexpr double kMicroReactionSeconds = 0.0005;
constexpr int kStatusReplyLength = 37;           // "ST" + 4 state digits ... ";"
constexpr double kDriveWatts = 5.0;               // tune carrier at the amplifier's input

// One exchange: two CRC characters and the text each way, plus the micro's reaction.
double Exchange(int textOut, int textIn) { return (4 + textOut + textIn) * kByteSeconds + kMicroReactionSeconds; }

struct Band {
  const char* name;
  double hz;
};
constexpr Band kBands[] = {{"160m", 1.85e6}, {"80m", 3.65e6}, {"40m", 7.1e6},
                           {"20m", 14.2e6},  {"15m", 21.2e6}, {"10m", 28.5e6}};

struct Run {
  const char* antenna;
  const char* band;
  int readings = 0;  // readings the search evaluated
  int polls = 0;     // status replies during the tuning
  double seconds = 0;
  double reached = 0;  // SWR of the applied setting, from the physics
  double best = 0;     // best SWR any tune word gives
  uint32_t word = 0;
  uint32_t bestWord = 0;
  bool stored = false;
};

// A board root of its own, so that the tune memory files land in a scratch directory.
class ScratchRoot {
 public:
  ScratchRoot() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vexmor-tuning-report-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    std::string set = path_ + "/opt/set";
    std::string cmd = "mkdir -p '" + set + "'";
    if (system(cmd.c_str()) != 0) path_.clear();
    SetBoardRoot(path_.c_str());
    UseBoardCommands();
  }
  ~ScratchRoot() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// Standard error carries the search's progress lines; they are left out of the report.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }

 private:
  int saved_;
};

// The controller's works record with the amplifier physics and an antenna behind the tuner.
struct Bench {
  Bench(AntennaKind kind, double hz) : works(std::make_unique<Works>()), setup(std::make_unique<SetupText>()) {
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
    w->ModeWorkIdx = 0;
    w->freqHz = static_cast<int32_t>(hz);
    w->NumBanco = 0;
    w->antenna = 0;
    w->TuneVal = 0x00800000;  // the default setting: network CL, C = L = 0
    model = std::make_shared<TunerAntennaModel>(Antenna{kind, 0});
    physics.SetLoad(LoadHookOf(model));
    physics.SetDrive(kDriveWatts);
    controls.transmitting = true;
    controls.bypass = true;  // the amplifier stands by; the tune carrier goes to the tuner as it is
    controls.freqHz = hz;
    relayWord = w->TuneVal;
  }

  // One status poll: the counts of the physics, decoded as the controller decodes them.
  void Status() {
    Works* w = works.get();
    controls.tuneWord = relayWord;
    AmpReadings r = physics.Read(controls);
    w->adcIn = static_cast<uint16_t>(r.adcIn);
    w->adcFwd = static_cast<uint16_t>(r.adcFwd);
    w->adcRefl = static_cast<uint16_t>(r.adcRefl);
    w->ampState1 = 1 | 8;  // transmitting, amplifier in bypass
    UpdatePowersFromReadings(w);  // as the status decoding does
  }

  // One command and its reply; the tune value commands set the tuner's relays.
  void Command(int code) {
    Works* w = works.get();
    char text[32];
    int length = BuildLinearCommand(w, code, text, sizeof text);
    AfterLinearCommandSent(w, code, text);
    if (code == kCmdSendTuneValue || code == kCmdRecallTuneValue || code == kCmdTunerBypassKeep ||
        code == kCmdTunerDefault || code == kCmdTunerBypassZero)
      relayWord = w->TuneVal;
    Spend(Exchange(length, length) + 0.020);
  }

  std::unique_ptr<Works> works;
  std::unique_ptr<SetupText> setup;
  std::shared_ptr<TunerAntennaModel> model;
  AmpPhysics physics{60};
  AmpControls controls;
  uint32_t relayWord = 0;
};

// A complete search from the tune key, run to its end and the tune value sent after it.
Run Tune(AntennaKind kind, const Band& band) {
  Bench b(kind, band.hz);
  Works* w = b.works.get();
  const int64_t startUs = BoardNowUs();
  TuneCompleteKey(w);
  Run run;
  run.antenna = AntennaKindName(kind);
  run.band = band.name;
  int next = kCmdStatus;
  bool ended = false;
  // The link's steering: the status decoding's own, and the command choice as the link makes it.
  for (int guard = 0; guard < 100000; ++guard) {
    if (next != kCmdStatus) {
      b.Command(next);
      NextCmdPriority(w, kCmdStatus);
      next = linearProcessStatus.load();
      if (ended) break;
      continue;
    }
    b.Status();
    Spend(Exchange(3, kStatusReplyLength));
    ++run.polls;
    // Only the tuning's own step ends it: the steering leaves a running tuning's state non-zero.
    const bool wasTuning = w->tuneState.load() != 0;
    SteerStatusReply(w);  // its pauses move the stepping board clock on
    if (wasTuning && w->tuneState.load() == 0) ended = true;
    next = linearProcessStatus.load();
  }
  run.readings = w->tuneReadings.load();
  run.seconds = static_cast<double>(BoardNowUs() - startUs) / 1e6;
  run.word = b.relayWord;
  run.reached = b.model->Swr(band.hz, b.relayWord);
  BestMatch best = b.model->BestReachable(band.hz);
  run.best = best.swr;
  run.bestWord = best.word;
  run.stored = ExistError(w, kErrTuneMaxSwr) == 0 && ExistError(w, kErrTuneLowPower) == 0;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_TuningReport(benchmark::State& state) {
  ScratchRoot root;
  if (!root.ok()) {
    state.SkipWithError("no scratch board root");
    return;
  }
  SetBoardClockStepping(true);
  std::vector<Run> runs;
  for (auto _ : state) {
    runs.clear();
    // VEXMOR_REPORT_LOG=1 keeps the search's progress lines on standard error.
    const char* keepLog = getenv("VEXMOR_REPORT_LOG");
    std::unique_ptr<QuietStderr> quiet;
    if (keepLog == nullptr || keepLog[0] != '1') quiet = std::make_unique<QuietStderr>();
    for (int k = 0; k < kAntennaKinds; ++k)
      for (const Band& band : kBands) runs.push_back(Tune(static_cast<AntennaKind>(k), band));
  }
  SetBoardClockScale(1.0);

  printf("\nComplete search (tune key), target SWR off, %.0f W carrier, default tuner\n", kDriveWatts);
  printf("%-9s %-5s %8s %6s %9s %8s %8s %7s %9s %9s %s\n", "antenna", "band", "readings", "polls", "time s",
         "reached", "best", "ratio", "word", "best word", "stored");
  std::vector<double> ratios, readings;
  for (const Run& r : runs) {
    double ratio = r.reached / r.best;
    ratios.push_back(ratio);
    readings.push_back(r.readings);
    printf("%-9s %-5s %8d %6d %9.1f %8.3f %8.3f %7.3f %08x  %08x  %s\n", r.antenna, r.band, r.readings, r.polls, r.seconds,
           r.reached, r.best, ratio, r.word, r.bestWord, r.stored ? "yes" : "no");
  }
  double worst = *std::max_element(ratios.begin(), ratios.end());
  double seconds = 0;
  for (const Run& r : runs) seconds += r.seconds;
  printf("Summary over %zu tunings: median reached/best SWR %.3f, worst %.3f, median readings %.0f, median simulated "
         "time %.1f s (mean %.1f s)\n\n",
         runs.size(), Median(ratios), worst, Median(readings),
         Median([&] {
           std::vector<double> s;
           for (const Run& r : runs) s.push_back(r.seconds);
           return s;
         }()),
         seconds / static_cast<double>(runs.size()));
  fflush(stdout);
  state.counters["median_ratio"] = Median(ratios);
  state.counters["worst_ratio"] = worst;
  state.counters["median_readings"] = Median(readings);
}
BENCHMARK(BM_TuningReport)->Iterations(1)->Unit(benchmark::kMillisecond);

// The exhaustive search for the best match (both networks, every C and L) at one frequency.
void BM_BestReachableSwr(benchmark::State& state) {
  Antenna antenna{AntennaKind::Doublet, 0};
  std::complex<double> load = AntennaImpedance(antenna, 14.2e6);
  for (auto _ : state) benchmark::DoNotOptimize(BestReachableSwr(14.2e6, load));
}
BENCHMARK(BM_BestReachableSwr)->Unit(benchmark::kMillisecond);

}  // namespace
