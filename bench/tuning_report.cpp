// Tuning report: the automatic tuning against the simulated tuner and antennas, the search alone and with its recovery stage side by side, with readings, simulated link time and the SWR reached against the best any tune word reaches.
//
// Run: vexmor_bench --benchmark_filter=TuningReport (VEXMOR_REPORT_LOG=1 keeps the search's log)
//
// The tunings run in-process against the tuner and antenna physics and the amplifier physics of
// the simulated board over a modelled link (sim/tuning_run.h), on the board clock in stepping
// mode. Two sets of cases: five antennas on six bands from 160 to 10 m, and the same antennas at
// the centre of every band of the default band plan.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "tuning_scratch.h"
#include "sim/tuner_physics.h"
#include "sim/tuning_run.h"
#include "tuner/band_plan.h"

namespace {

struct Band {
  const char* name;
  double hz;
};
constexpr Band kBands[] = {{"160m", 1.85e6}, {"80m", 3.65e6}, {"40m", 7.1e6},
                           {"20m", 14.2e6},  {"15m", 21.2e6}, {"10m", 28.5e6}};

struct Case {
  AntennaKind kind;
  std::string band;
  double hz;
  TuningRun alone;  // the search alone
  TuningRun with;   // the search and its recovery stage
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The figures of one set of cases for one way of tuning.
struct Figures {
  double medianRatio = 0, worstRatio = 0, medianReadings = 0, medianSeconds = 0;
  int unstoredWithMatch = 0;  // cases with a match below 2.0 that ended unstored
  int maxRelayChange = 0;     // most relays one change of tune value moved
  int maxCycles = 0;          // highest cycle count the recovery stage reached
};

Figures FiguresOf(const std::vector<Case>& cases, bool recovery) {
  std::vector<double> ratios, readings, seconds;
  Figures f;
  for (const Case& c : cases) {
    const TuningRun& r = recovery ? c.with : c.alone;
    ratios.push_back(r.reached / r.best);
    readings.push_back(r.readings);
    seconds.push_back(r.seconds);
    if (r.best < 2.0 && !r.stored) ++f.unstoredWithMatch;
    f.maxRelayChange = std::max({f.maxRelayChange, r.searchRelayChange, r.recoveryRelayChange});
    f.maxCycles = std::max(f.maxCycles, r.recoveryCycles);
  }
  f.medianRatio = Median(ratios);
  f.worstRatio = *std::max_element(ratios.begin(), ratios.end());
  f.medianReadings = Median(readings);
  f.medianSeconds = Median(seconds);
  return f;
}

void PrintCases(const char* title, std::vector<Case>& cases, benchmark::State& state, const std::string& prefix) {
  printf("\n%s, target SWR off, %.0f W carrier, default tuner\n", title, kTuningRunDriveWatts);
  printf("%-9s %-5s | %-33s | %-46s | %8s %9s\n", "", "", "search alone", "search and recovery", "", "");
  printf("%-9s %-5s | %5s %7s %6s %9s %3s | %5s %5s %5s %7s %6s %9s %3s | %8s %9s\n", "antenna", "band", "reads",
         "reached", "ratio", "word", "st", "reads", "recov", "found", "reached", "ratio", "word", "st", "best",
         "best word");
  for (const Case& c : cases) {
    const TuningRun& a = c.alone;
    const TuningRun& r = c.with;
    printf("%-9s %-5s | %5d %7.3f %6.3f  %08x %3s | %5d %5d %5d %7.3f %6.3f  %08x %3s | %8.3f  %08x\n",
           AntennaKindName(c.kind), c.band.c_str(), a.readings, a.reached, a.reached / a.best, a.word,
           a.stored ? "yes" : "no", r.readings, r.recoveryReadings, r.recoveryBestAt, r.reached, r.reached / r.best, r.word,
           r.stored ? "yes" : "no", r.best, r.bestWord);
  }
  Figures a = FiguresOf(cases, false);
  Figures r = FiguresOf(cases, true);
  printf("Summary over %zu tunings          %14s %20s\n", cases.size(), "search alone", "with recovery");
  printf("  median reached/best SWR        %14.3f %20.3f\n", a.medianRatio, r.medianRatio);
  printf("  worst reached/best SWR         %14.3f %20.3f\n", a.worstRatio, r.worstRatio);
  printf("  unstored with a match below 2  %14d %20d\n", a.unstoredWithMatch, r.unstoredWithMatch);
  printf("  median readings                %14.0f %20.0f\n", a.medianReadings, r.medianReadings);
  printf("  median simulated time, s       %14.1f %20.1f\n", a.medianSeconds, r.medianSeconds);
  printf("  most relays moved by one value %14d %20d\n", a.maxRelayChange, r.maxRelayChange);
  printf("  highest cycle count of the recovery stage %29d\n", r.maxCycles);
  state.counters[prefix + "median_ratio"] = r.medianRatio;
  state.counters[prefix + "worst_ratio"] = r.worstRatio;
  state.counters[prefix + "median_readings"] = r.medianReadings;
  state.counters[prefix + "alone_median_ratio"] = a.medianRatio;
}

void RunCases(std::vector<Case>& cases) {
  for (Case& c : cases) {
    c.alone = RunTuning(c.kind, c.hz, TuningRunOptions{false, 0, 0});
    c.with = RunTuning(c.kind, c.hz, TuningRunOptions{true, 0, 0});
  }
}

// The fine key, from the setting the complete search alone leaves (what it would have stored).
void RunFineCases(std::vector<Case>& cases, const std::vector<Case>& complete) {
  for (size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    TuningRunOptions options;
    options.fine = true;
    options.startWord = complete[i].alone.word;
    options.recovery = false;
    c.alone = RunTuning(c.kind, c.hz, options);
    options.recovery = true;
    c.with = RunTuning(c.kind, c.hz, options);
  }
}

void BM_TuningReport(benchmark::State& state) {
  ScratchRoot root("tuning-report");
  if (!root.ok()) {
    state.SkipWithError("no scratch board root");
    return;
  }
  SetBoardClockStepping(true);
  std::vector<Case> six, plan, fine;
  for (int k = 0; k < kAntennaKinds; ++k) {
    auto kind = static_cast<AntennaKind>(k);
    for (const Band& band : kBands) six.push_back(Case{kind, band.name, band.hz, {}, {}});
    for (const BandPlanEntry& band : kDefaultBandPlan)
      plan.push_back(Case{kind, band.label, (static_cast<double>(band.low) + band.high) / 2, {}, {}});
  }
  for (auto _ : state) {
    // VEXMOR_REPORT_LOG=1 keeps the search's progress lines on standard error.
    const char* keepLog = getenv("VEXMOR_REPORT_LOG");
    std::unique_ptr<QuietStderr> quiet;
    if (keepLog == nullptr || keepLog[0] != '1') quiet = std::make_unique<QuietStderr>();
    RunCases(six);
    RunCases(plan);
    fine = six;
    RunFineCases(fine, six);
  }
  SetBoardClockScale(1.0);
  PrintCases("Six bands: complete search (tune key)", six, state, "");
  PrintCases("Every band of the band plan: complete search (tune key)", plan, state, "plan_");
  PrintCases("Six bands: fine search (fine key) from the complete search's setting", fine, state, "fine_");
  printf("\n");
  fflush(stdout);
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
