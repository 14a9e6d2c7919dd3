// Cost of the USB stream's spectrum of one block (window, transform, dB bytes, decimation) with FFTW and with the radix-2 reference, next to FFTW's bare transform of the same size, and the share of one core it takes at the stream's block rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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

void BM_SpectrumFftw(benchmark::State& state) {
  std::vector<float> v = NoiseBlock();
  FftCalcState s;
  char flag = FlagOf(state.range(0));
  SpectrumFromBlock(&s, v.data(), 8192, flag);  // the arrays and the plan, once
  RunWithCoreShare(state, [&] { benchmark::DoNotOptimize(SpectrumFromBlock(&s, v.data(), 8192, flag)); });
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

// FFTW's transform alone, on the same plan and arrays as the analysis uses.
void BM_FftwBareTransform(benchmark::State& state) {
  std::vector<float> v = NoiseBlock();
  FftCalcState s;
  SpectrumFromBlock(&s, v.data(), 8192, FlagOf(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(SpectrumBareTransform(&s));
    benchmark::ClobberMemory();
  }
  FreeFftCalcState(&s);
}
BENCHMARK(BM_FftwBareTransform)->Arg(2048)->Arg(4096);

}  // namespace
