// Cost of one supervisor pass with its drawing (compose and present 800 x 480 x 32) next to two plain full-frame copies, and the heap allocations of a steady pass.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>

#include "core/setup_text.h"
#include "core/supervisor.h"
#include "core/works.h"
#include "display/png_image.h"
#include "display/ttf.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/framebuffer_device.h"
#include "sim/board_root_setup.h"
#include "sim/panel_shot.h"
#include "transceiver/transceiver_params.h"

// Every heap allocation of the process is counted, FreeType's and libpng's among them: the
// allocator's entry points are replaced by counting ones that hand over to the C library's. The
// sanitizer builds bring allocators of their own and count nothing.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VEXMOR_COUNT_ALLOCATIONS 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
namespace {
std::atomic<long> g_allocations{0};
}
extern "C" {
void* malloc(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

long Allocations() {
#ifdef VEXMOR_COUNT_ALLOCATIONS
  return g_allocations.load(std::memory_order_relaxed);
#else
  return -1;
#endif
}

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

// One supervisor pass with its drawing on the SWR view, with the text renderer's glyph cache
// (argument 1) or every glyph rendered anew (0). The first passes load the picture and settle;
// the allocations are counted over the measured passes.
void BM_SupervisorPassWithDrawing(benchmark::State& state) {
  PanelBench b;
  SetGlyphCache(state.range(0) != 0);
  for (int i = 0; i < 3; ++i) SupervisorPass(b.works.get(), &b.cycle);
  // The counter must see an allocation made on purpose, or its zero would mean nothing.
  long probe = Allocations();
  void* p = malloc(64);
  benchmark::DoNotOptimize(p);
  free(p);
  if (probe >= 0 && Allocations() == probe) state.SkipWithError("the allocation counter does not count");
  long before = Allocations();
  for (auto _ : state) SupervisorPass(b.works.get(), &b.cycle);
  long allocations = Allocations() - before;
  state.counters["allocs_per_pass"] =
      before < 0 ? -1 : static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SupervisorPassWithDrawing)->ArgName("glyph_cache")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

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
