// Cost of the USB stream's spectrum of one block (window, transform, dB bytes, decimation) with FFTW and with the radix-2 reference, next to FFTW's bare N-point transform of the same block timed in the same run, and the share of one core it takes at the stream's block rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fftw3.h>
#include <random>
#include <vector>

#include "transceiver/spectrum_fft.h"

namespace {

// Blocks a second of the stream: 4096 I/Q pairs at 192 kHz.
constexpr double kBlocksPerSecond = 192000.0 / 4096.0;

std::vector<float> NoiseBlock() {
  std::mt19937 random(7);
  std::normal_distribution<float> gauss(0.0f, 1e-4f);
  std::vector<float> v(8192);
  for (float& x : v) x = gauss(random);
  return v;
}

// The share of one core the analysis takes at the stream's block rate, analysing every block
// (Divide 1) and every fourth (the default Divide), from the loop's own wall time.
template <typename Body>
void RunWithCoreShare(benchmark::State& state, Body body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double perBlock = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0.0;
  char label[96];
  std::snprintf(label, sizeof label, "core %.3f%% at Divide 1, %.3f%% at Divide 4", perBlock * kBlocksPerSecond * 100.0,
                perBlock * kBlocksPerSecond * 25.0);
  state.SetLabel(label);
}

char FlagOf(int64_t n) { return n == 2048 ? '0' : '1'; }

// FFTW's bare N-point transform of the windowed block, on a plan of its own: the least a
// spectrum of the block costs. Nanoseconds per transform over a few thousand rounds.
double BareFftwNs(const std::vector<float>& v, int n) {
  fftw_complex* in = fftw_alloc_complex(static_cast<size_t>(n));
  fftw_complex* out = fftw_alloc_complex(static_cast<size_t>(n));
  fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
  for (int j = 0; j < n; ++j) {
    double w = 0.35875 - 0.48829 * std::cos(2.0 * M_PI * j / (n - 1));  // a window's worth of scale
    in[j][0] = v[2 * j] * w;
    in[j][1] = v[2 * j + 1] * w;
  }
  constexpr int kRounds = 4000;
  for (int i = 0; i < kRounds / 10; ++i) fftw_execute(plan);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    fftw_execute(plan);
    benchmark::ClobberMemory();
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kRounds;
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  return ns;
}

// The analysis of one block with FFTW; bare_fftw_ns is FFTW's bare N-point transform of the same
// block timed in the same run, x_bare_fftw the analysis as a multiple of it.
void BM_SpectrumFftw(benchmark::State& state) {
  std::vector<float> v = NoiseBlock();
  FftCalcState s;
  char flag = FlagOf(state.range(0));
  SpectrumFromBlock(&s, v.data(), 8192, flag);  // the arrays and the plan, once
  double bare = BareFftwNs(v, static_cast<int>(state.range(0)));
  auto start = std::chrono::steady_clock::now();
  RunWithCoreShare(state, [&] { benchmark::DoNotOptimize(SpectrumFromBlock(&s, v.data(), 8192, flag)); });
  double spent = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.counters["bare_fftw_ns"] = bare;
  state.counters["x_bare_fftw"] = state.iterations() > 0 ? spent / static_cast<double>(state.iterations()) / bare : 0.0;
  FreeFftCalcState(&s);
}
BENCHMARK(BM_SpectrumFftw)->Arg(2048)->Arg(4096);

void BM_SpectrumRadix2(benchmark::State& state) {
  std::vector<float> v = NoiseBlock();
  FftCalcState s;
  char flag = FlagOf(state.range(0));
  SpectrumFromBlockRadix2(&s, v.data(), 8192, flag);
  RunWithCoreShare(state, [&] { benchmark::DoNotOptimize(SpectrumFromBlockRadix2(&s, v.data(), 8192, flag)); });
  FreeFftCalcState(&s);
}
BENCHMARK(BM_SpectrumRadix2)->Arg(2048)->Arg(4096);

// FFTW's bare N-point transform of a block alone, for the table.
void BM_FftwBareTransform(benchmark::State& state) {
  std::vector<float> v = NoiseBlock();
  int n = static_cast<int>(state.range(0));
  fftw_complex* in = fftw_alloc_complex(static_cast<size_t>(n));
  fftw_complex* out = fftw_alloc_complex(static_cast<size_t>(n));
  fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
  for (int j = 0; j < n; ++j) {
    in[j][0] = v[2 * j];
    in[j][1] = v[2 * j + 1];
  }
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_FftwBareTransform)->Arg(2048)->Arg(4096);

}  // namespace
