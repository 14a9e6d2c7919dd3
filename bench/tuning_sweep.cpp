// Tuning sweep: automatic tuning over a thousand loads drawn with a fixed seed across every band of the default band plan, the searches side by side as the field measures tuners: the share of loads brought below SWR 1.5 and 1.2, reached against best, time and readings, relays, safety and the recall of a stored tune.
//
// Run: vexmor_bench --benchmark_filter=TuningSweep (VEXMOR_SWEEP_LOADS=n for another number of
// loads, VEXMOR_SWEEP_LIST=1 lists the loads left poorly matched, VEXMOR_SWEEP_ONLY=i runs the
// i-th load alone, VEXMOR_REPORT_LOG=1 keeps the searches' log)
//
// Each load is a frequency drawn evenly within a band of the default plan and an impedance drawn
// as a reflection coefficient: its SWR log-evenly from 1 to 10 for nine loads in ten, from 10 to
// 50 for the tenth, at an even phase. A load is matchable when some tune word brings it to SWR
// 1.2 or lower. The tunings run in-process through the simulated micro with the tuner, load and
// amplifier physics (sim/tuning_run.h) on the stepping board clock, every other one with the
// amplifier in operate when the key is pressed. Each search then gets the tune key once more at
// the same load with its own result in the tune memory and on the tuner (what a return to the
// frequency recalls): the recall.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "tuning_scratch.h"
#include "sim/tuner_physics.h"
#include "sim/tuning_run.h"
#include "record/tuner_state.h"
#include "tuner/band_plan.h"

namespace {

constexpr int kDefaultLoads = 1000;
constexpr uint32_t kSeed = 20270103;
constexpr double kMatchable = 1.2;  // best SWR any tune word gives, at most

struct Load {
  double hz;
  std::complex<double> z;
  double best;  // the best SWR any tune word gives
  bool operate;
};

// An even draw in [0, 1) from the generator's raw output, the same on every standard library.
double Even(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }

std::vector<Load> DrawLoads(int count) {
  std::mt19937 rng(kSeed);
  std::vector<Load> loads;
  for (int i = 0; i < count; ++i) {
    const BandPlanEntry& band = kDefaultBandPlan[rng() % kMaxBands];
    double hz = std::floor(band.low + Even(rng) * (band.high - band.low));
    double u = Even(rng);
    double swr = i % 10 == 9 ? 10 * std::pow(5.0, u) : std::pow(10.0, u);
    double rho = (swr - 1) / (swr + 1);
    double phase = 2 * std::numbers::pi * Even(rng);
    std::complex<double> gamma = std::polar(rho, phase);
    std::complex<double> z = 50.0 * (1.0 + gamma) / (1.0 - gamma);
    loads.push_back(Load{hz, z, BestReachableSwr(hz, z).swr, i % 2 == 1});
  }
  return loads;
}

// One way of tuning.
struct Way {
  const char* name;
  TuningRunOptions options;
  std::vector<TuningRun> runs, recalls;
};

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  double at = q * static_cast<double>(v.size() - 1);
  size_t lo = static_cast<size_t>(at);
  size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// The figures of one way over the loads.
struct Figures {
  int matchable = 0;
  double below15 = 0, below12 = 0;    // shares of matchable loads, %
  double medianRatio = 0, worstRatio = 0;  // reached / best over matchable loads
  double worstRatioAll = 0;
  double medianSeconds = 0, p95Seconds = 0, medianReadings = 0, p95Readings = 0;
  double relayOps = 0;       // relay operations per tuning
  int falselyTuned = 0;      // stored without an error, left above 1.5 and above 1.1 x best
  double relayPowerW = 0;    // most forward power under a relay change
  int relayInOperate = 0;    // tunings that changed relays while the amplifier operated
  int operateKept = 0, operateStarts = 0;  // tunings from operate that leave it operating
  double recallMedian = 0, recallP95 = 0, recallRatio = 0;  // a second key at a stored tune
};

Figures FiguresOf(const std::vector<Load>& loads, const Way& way) {
  Figures f;
  std::vector<double> ratios, seconds, readings, recallSeconds, recallRatios;
  double relayOps = 0;
  int below15 = 0, below12 = 0;
  for (size_t i = 0; i < loads.size(); ++i) {
    const Load& load = loads[i];
    const TuningRun& r = way.runs[i];
    double ratio = r.reached / r.best;
    f.worstRatioAll = std::max(f.worstRatioAll, ratio);
    if (load.best <= kMatchable) {
      ++f.matchable;
      ratios.push_back(ratio);
      if (r.reached < 1.5) ++below15;
      if (r.reached < 1.2) ++below12;
    }
    seconds.push_back(r.seconds);
    readings.push_back(r.readings);
    relayOps += r.relayOperations;
    if (r.stored && r.errors.empty() && r.reached > 1.5 && ratio > 1.1) ++f.falselyTuned;
    f.relayPowerW = std::max(f.relayPowerW, r.relayPowerW);
    if (r.relayInOperate) ++f.relayInOperate;
    if (load.operate) {
      ++f.operateStarts;
      if (r.operatesAfter) ++f.operateKept;
    }
    const TuningRun& again = way.recalls[i];
    if (r.stored) {
      recallSeconds.push_back(again.seconds);
      recallRatios.push_back(again.reached / again.best);
    }
  }
  f.below15 = 100.0 * below15 / std::max(1, f.matchable);
  f.below12 = 100.0 * below12 / std::max(1, f.matchable);
  f.medianRatio = Quantile(ratios, 0.5);
  f.worstRatio = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
  f.medianSeconds = Quantile(seconds, 0.5);
  f.p95Seconds = Quantile(seconds, 0.95);
  f.medianReadings = Quantile(readings, 0.5);
  f.p95Readings = Quantile(readings, 0.95);
  f.relayOps = relayOps / static_cast<double>(std::max<size_t>(1, loads.size()));
  f.recallMedian = Quantile(recallSeconds, 0.5);
  f.recallP95 = Quantile(recallSeconds, 0.95);
  f.recallRatio = Quantile(recallRatios, 0.5);
  return f;
}

void PrintTable(const std::vector<Load>& loads, const std::vector<Way>& ways, benchmark::State& state) {
  std::vector<Figures> figures;
  for (const Way& way : ways) figures.push_back(FiguresOf(loads, way));
  printf("\nTuning sweep: %zu loads (seed %u), %d matchable (a tune word gives SWR %.1f or lower), %.0f W carrier\n",
         loads.size(), kSeed, figures[0].matchable, kMatchable, kTuningRunDriveWatts);
  printf("%-44s", "");
  for (const Way& way : ways) printf(" %18s", way.name);
  printf("\n");
  auto row = [&](const char* label, auto value, const char* format) {
    printf("%-44s", label);
    for (const Figures& f : figures) printf(format, value(f));
    printf("\n");
  };
  row("matchable loads below SWR 1.5, %", [](const Figures& f) { return f.below15; }, " %18.1f");
  row("matchable loads below SWR 1.2, %", [](const Figures& f) { return f.below12; }, " %18.1f");
  row("reached/best SWR, median (matchable)", [](const Figures& f) { return f.medianRatio; }, " %18.3f");
  row("reached/best SWR, worst (matchable)", [](const Figures& f) { return f.worstRatio; }, " %18.3f");
  row("reached/best SWR, worst (all loads)", [](const Figures& f) { return f.worstRatioAll; }, " %18.3f");
  row("board time to tune, median, s", [](const Figures& f) { return f.medianSeconds; }, " %18.2f");
  row("board time to tune, 95th percentile, s", [](const Figures& f) { return f.p95Seconds; }, " %18.2f");
  row("readings, median", [](const Figures& f) { return f.medianReadings; }, " %18.0f");
  row("readings, 95th percentile", [](const Figures& f) { return f.p95Readings; }, " %18.0f");
  row("relay operations per tuning", [](const Figures& f) { return f.relayOps; }, " %18.0f");
  row("reported tuned, not tuned (>1.5, >1.1 best)", [](const Figures& f) { return f.falselyTuned; }, " %18d");
  row("most forward power under a relay change, W", [](const Figures& f) { return f.relayPowerW; }, " %18.1f");
  row("tunings changing relays in operate", [](const Figures& f) { return f.relayInOperate; }, " %18d");
  printf("%-44s", "started in operate, operating after");
  for (const Figures& f : figures) printf(" %12d / %3d", f.operateKept, f.operateStarts);
  printf("\n");
  row("recall (key at a stored tune), median, s", [](const Figures& f) { return f.recallMedian; }, " %18.2f");
  row("recall, 95th percentile, s", [](const Figures& f) { return f.recallP95; }, " %18.2f");
  row("recall, reached/best SWR, median", [](const Figures& f) { return f.recallRatio; }, " %18.3f");
  for (size_t i = 0; i < ways.size(); ++i) {
    std::string prefix = "way" + std::to_string(i) + "_";
    state.counters[prefix + "below15"] = figures[i].below15;
    state.counters[prefix + "median_s"] = figures[i].medianSeconds;
    state.counters[prefix + "median_ratio"] = figures[i].medianRatio;
  }
}

void BM_TuningSweep(benchmark::State& state) {
  ScratchRoot root("tuning-sweep");
  if (!root.ok()) {
    state.SkipWithError("no scratch board root");
    return;
  }
  const char* count = getenv("VEXMOR_SWEEP_LOADS");
  int loadsWanted = count != nullptr && atoi(count) > 0 ? atoi(count) : kDefaultLoads;
  SetBoardClockStepping(true);
  std::vector<Load> loads = DrawLoads(loadsWanted);
  const char* only = getenv("VEXMOR_SWEEP_ONLY");
  if (only != nullptr && atoi(only) >= 0 && atoi(only) < loadsWanted) loads = {loads[static_cast<size_t>(atoi(only))]};
  std::vector<Way> ways(3);
  ways[0].name = "written search";
  ways[0].options.recovery = false;
  ways[1].name = "with recovery";
  ways[2].name = "estimate (tipo 2)";
  ways[2].options.tipo = '2';
  for (auto _ : state) {
    const char* keepLog = getenv("VEXMOR_REPORT_LOG");
    std::unique_ptr<QuietStderr> quiet;
    if (keepLog == nullptr || keepLog[0] != '1') quiet = std::make_unique<QuietStderr>();
    for (Way& way : ways) {
      way.runs.clear();
      way.recalls.clear();
      for (const Load& load : loads) {
        TuningRunOptions options = way.options;
        options.operate = load.operate;
        TuningRun run = RunTuningOnLoad(load.z, load.hz, options);
        options.startWord = run.word;
        options.storedWord = run.stored ? run.word : 0;
        way.recalls.push_back(run.stored ? RunTuningOnLoad(load.z, load.hz, options) : TuningRun{});
        way.runs.push_back(std::move(run));
      }
    }
  }
  SetBoardClockScale(1.0);
  // VEXMOR_SWEEP_LIST=1 lists the loads a way left above 1.2 although some tune word matches them
  // to 1.2, or reported tuned above 1.5.
  const char* list = getenv("VEXMOR_SWEEP_LIST");
  if (list != nullptr && list[0] == '1') {
    for (const Way& way : ways) {
      for (size_t i = 0; i < loads.size(); ++i) {
        const Load& load = loads[i];
        const TuningRun& r = way.runs[i];
        bool poor = load.best <= kMatchable && r.reached > 1.2;
        bool falsely = r.stored && r.errors.empty() && r.reached > 1.5 && r.reached / r.best > 1.1;
        if (!poor && !falsely) continue;
        printf("%-18s load %4zu %10.0f Hz %8.1f %+8.1fj ohm%s: reached %.3f best %.3f (%08x) readings %d %s\n", way.name, i,
               load.hz, load.z.real(), load.z.imag(), load.operate ? " operate" : "", r.reached, r.best, r.bestWord,
               r.readings, falsely ? "reported tuned" : "");
      }
    }
  }
  PrintTable(loads, ways, state);
  printf("\n");
  fflush(stdout);
}
BENCHMARK(BM_TuningSweep)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
