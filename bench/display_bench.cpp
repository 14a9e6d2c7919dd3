// Cost of one supervisor pass with its drawing (compose and present 800 x 480 x 32), on the meters (with warm and with cold caches) and on the spectrum with its waterfall, next to two plain full-frame copies, and the heap allocations of a steady pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>
#include <vector>

#include "record/defaults.h"
#include "record/setup_text.h"
#include "core/supervisor.h"
#include "record/works.h"
#include "display/png_image.h"
#include "display/spectrum_grid.h"
#include "display/ttf.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/framebuffer_device.h"
#include "sim/board_root_setup.h"
#include "sim/panel_shot.h"
#include "record/transceiver_params.h"
#include "allocation_counter.h"

namespace {

// The heap allocations of the calling thread, on which each pass runs (FreeType's and libpng's
// among them), since StartCounting(); -1 in the sanitizer builds, whose allocators count nothing.
void StartCounting() { CountAllocationsOf(pthread_self()); }
long Allocations() { return CountedAllocations(); }

// The controller's record with a memory frame of the panel, on a board root of its own with the
// fonts linked in and the pictures built next to this program, on the meter view with a carrier
// on both meters and every text of the work screen present.
struct PanelBench {
  PanelBench() : works(std::make_unique<Works>()), setup(std::make_unique<SetupText>()) {
    root = MakeTemporaryBoardRoot();
    SetBoardRoot(root.c_str());
    UseBoardCommands();
    std::string message;
    if (!PrepareBoardRoot(&message)) fprintf(stderr, "display bench: %s\n", message.c_str());
    SetPictureDirectory((ExecutableDirectory() + "/pictures").c_str());
    LoadFonts();
    works->setup = setup.get();
    works->rxParams = &params;
    works->serMutPtr = &mutex;
    InitGlobalVar(works.get());
    works->fbScreen = fbOpenMemory();
    works->LastKeyTime = BoardNowMs() / 1000;  // a key was just pressed: the screen saver stays off
    works->lanInfoTime = BoardNowMs() / 1000;  // a LAN probe has just run: none is due
    works->ModeWorkIdx = 0;
    works->BandIdxAuto = 0;
    works->freqHz = 7100000;
    works->freqMeasured = 7100000;
    works->ViewType = 2;
    works->pwrFwd = 48.5f;
    works->swr = 1.6f;
    works->EnablePwrPeak = 1;
    works->peakPower = 52.0f;
    strcpy(works->DeviceName, "IU2ABC shack amplifier");
    strcpy(works->lanStatusText, "192.168.1.40");
    strcpy(works->dateTimeText, "18/12/2026 10:42:07");
    cycle.drawing = WorkScreenRequest{};
  }
  ~PanelBench() {
    SetGlyphCache(true);
    fbRelease(works->fbScreen);
    TTFReleaseAll();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root;
  std::unique_ptr<Works> works;
  std::unique_ptr<SetupText> setup;
  TransceiverParams params{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  SupervisorCycle cycle;
};

// Microseconds of two full-frame copies (restore and present), the least a pass costs, timed on
// the frames of the pass itself.
double TwoCopiesUs(FrameBuffer* fb) {
  constexpr int kRounds = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    memcpy(fb->draw, fb->background, fb->memSize);
    benchmark::ClobberMemory();
    memcpy(fb->screen, fb->draw, fb->memSize);
    benchmark::ClobberMemory();
  }
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / kRounds;
}

// One supervisor pass with its drawing on the SWR view, with the text renderer's glyph cache
// (argument 1) or every glyph rendered anew (0). The first passes load the picture and settle;
// the allocations are counted over the measured passes; x_two_copies is the pass against two
// full-frame copies timed in the same run.
void BM_SupervisorPassWithDrawing(benchmark::State& state) {
  PanelBench b;
  SetGlyphCache(state.range(0) != 0);
  for (int i = 0; i < 3; ++i) SupervisorPass(b.works.get(), &b.cycle);
  // The counter must see an allocation made on purpose, or its zero would mean nothing.
  StartCounting();
  long probe = Allocations();
  void* p = malloc(64);
  benchmark::DoNotOptimize(p);
  free(p);
  if (probe >= 0 && Allocations() == probe) state.SkipWithError("the allocation counter does not count");
  double copies = TwoCopiesUs(b.works->fbScreen);
  long before = Allocations();
  double spentUs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    SupervisorPass(b.works.get(), &b.cycle);
    spentUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  long allocations = Allocations() - before;
  auto iterations = static_cast<double>(state.iterations());
  state.counters["allocs_per_pass"] = before < 0 ? -1 : static_cast<double>(allocations) / iterations;
  state.counters["two_copies_us"] = copies;
  state.counters["x_two_copies"] = spentUs / iterations / copies;
}
BENCHMARK(BM_SupervisorPassWithDrawing)->ArgName("glyph_cache")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same pass as the live loop meets it: in the 40 ms between two passes the other threads'
// work pushes the frames, the pictures and the glyphs out of the processor's caches. Before
// each measured pass (untimed) a buffer twice the size of the last-level cache is written
// through; warm_us is the same pass with everything in cache, timed in the same run, and
// x_warm the cold pass as a multiple of it.
void BM_SupervisorPassWithDrawingColdCache(benchmark::State& state) {
  PanelBench b;
  for (int i = 0; i < 3; ++i) SupervisorPass(b.works.get(), &b.cycle);
  constexpr int kWarmRounds = 300;
  auto warmStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kWarmRounds; ++i) SupervisorPass(b.works.get(), &b.cycle);
  double warmUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - warmStart).count() / kWarmRounds;
  static std::vector<uint8_t> evict(64u << 20);
  uint8_t round = 0;
  double spentUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (size_t i = 0; i < evict.size(); i += 64) evict[i] = round;
    benchmark::ClobberMemory();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    SupervisorPass(b.works.get(), &b.cycle);
    spentUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  auto iterations = static_cast<double>(state.iterations());
  state.counters["warm_us"] = warmUs;
  state.counters["x_warm"] = spentUs / iterations / warmUs;
}
BENCHMARK(BM_SupervisorPassWithDrawingColdCache)->Iterations(400)->Unit(benchmark::kMicrosecond);

// One supervisor pass on the full spectrum view with the waterfall below it (argument 1) or
// above it (2): grid, labels, 853 trace segments, a new waterfall row and the whole waterfall
// copied into the frame. The spectrum is a noise floor with a few stations and changes every
// pass, as the transceiver's does. x_two_copies is the pass against two full-frame copies timed
// in the same run; allocs_per_pass the heap allocations of a measured pass.
void BM_SpectrumWorkScreenPass(benchmark::State& state) {
  PanelBench b;
  Works* w = b.works.get();
  w->ViewType = 4;
  w->SpectrumFlags = static_cast<uint8_t>(state.range(0) == 2 ? 3 : 1);
  w->WTminVal = -130;
  w->WTmaxVal = -40;
  w->workImageRequest = 1;
  uint32_t noise = 12345;
  auto fill = [&](int pass) {
    // Every value goes through the link's lock, as the EXT IO thread's spectrum does.
    pthread_mutex_lock(&b.mutex);
    for (int k = 0; k < kSpectrumTracePoints; ++k) {
      noise = noise * 1664525u + 1013904223u;
      float db = -118.0f + static_cast<float>(noise >> 28);
      if (std::abs(k - 300) < 12 || std::abs(k - 610 - pass % 7) < 4) db = -62.0f;
      w->spectrumTrace[k] = db;
    }
    pthread_mutex_unlock(&b.mutex);
  };
  for (int i = 0; i < 3; ++i) {
    fill(i);
    SupervisorPass(w, &b.cycle);
  }
  if ((w->SpectrumFlags.load() & 0x80) != 0 || vectWaterfall == nullptr) state.SkipWithError("no spectrum layout");
  double copies = TwoCopiesUs(w->fbScreen);
  StartCounting();
  long before = Allocations();
  int pass = 0;
  double spentUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill(++pass);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    SupervisorPass(w, &b.cycle);
    spentUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  long allocations = Allocations() - before;
  auto iterations = static_cast<double>(state.iterations());
  state.counters["allocs_per_pass"] = before < 0 ? -1 : static_cast<double>(allocations) / iterations;
  state.counters["two_copies_us"] = copies;
  state.counters["x_two_copies"] = spentUs / iterations / copies;
}
BENCHMARK(BM_SpectrumWorkScreenPass)->ArgName("waterfall")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// What every pass costs at least: restoring the background and presenting, two copies of a
// whole frame.
void BM_TwoFullFrameCopies(benchmark::State& state) {
  FrameBuffer* fb = fbOpenMemory();
  memset(fb->background, 0x40, fb->memSize);
  for (auto _ : state) {
    memcpy(fb->draw, fb->background, fb->memSize);
    benchmark::ClobberMemory();
    memcpy(fb->screen, fb->draw, fb->memSize);
    benchmark::ClobberMemory();
  }
  fbRelease(fb);
}
BENCHMARK(BM_TwoFullFrameCopies)->Unit(benchmark::kMicrosecond);

}  // namespace
