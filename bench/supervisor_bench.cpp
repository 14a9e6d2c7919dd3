// Cost of one supervisor pass without drawing, the work the loop adds on top of its 40 ms pause.
#include <benchmark/benchmark.h>

#include <memory>

#include "amplifier/command_queue.h"
#include "record/defaults.h"
#include "record/setup_text.h"
#include "core/supervisor.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "record/transceiver_params.h"

namespace {

struct BenchWorks {
  BenchWorks() : works(std::make_unique<Works>()), setup(std::make_unique<SetupText>()) {
    works->setup = setup.get();
    works->rxParams = &params;
    works->serMutPtr = &mutex;
    InitGlobalVar(works.get());
    works->LastKeyTime = BoardNowMs() / 1000;  // a key was just pressed: the screen saver stays off
  }
  std::unique_ptr<Works> works;
  std::unique_ptr<SetupText> setup;
  TransceiverParams params{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

// A steady pass: the frequency does not move.
void BM_SupervisorPassSteady(benchmark::State& state) {
  BenchWorks b;
  b.works->ModeWorkIdx = static_cast<int32_t>(state.range(0));
  b.works->BandIdxAuto = 0;
  b.works->freqMeasured = b.works->freqHz.load();
  b.params.freq = b.works->freqHz.load();
  SupervisorCycle cycle;
  for (auto _ : state) SupervisorPass(b.works.get(), &cycle);
}
BENCHMARK(BM_SupervisorPassSteady)->Arg(0)->Arg(1);

// A pass that sees a new frequency and runs the change handling.
void BM_SupervisorPassFrequencyChange(benchmark::State& state) {
  BenchWorks b;
  b.works->ModeWorkIdx = 0;
  b.works->BandIdxAuto = 0;
  SupervisorCycle cycle;
  int32_t freq = 7000000;
  for (auto _ : state) {
    b.works->freqMeasured = ++freq;
    SupervisorPass(b.works.get(), &cycle);
    state.PauseTiming();
    while (TakeQueuedCmd(b.works.get()) >= 0) {
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SupervisorPassFrequencyChange);

}  // namespace
