// The reader's analysis of a block of the USB sample stream: its spectrum at the size Enable1600 selects, sent to the remote client as "SP" frames.
#include "transceiver/fft_calc.h"

#include <atomic>

#include "record/setup_text.h"
#include "record/works.h"
#include "frames/ws_send.h"
#include "transceiver/spectrum_fft.h"

namespace {
FftCalcState g_state;  // the reader's, for the life of the process; used by the reader's thread only
std::atomic<uint32_t> g_spectra{0};
}  // namespace

bool fftCalc(const float* values, int count, Works* w) {
  if (g_state.failed) return true;
  // The size of the moment the block starts is used for the whole block.
  char enable1600 = w->setup->Enable1600.load();
  int bytes = SpectrumFromBlock(&g_state, values, count, enable1600);
  if (bytes == 0) return false;
  g_spectra.fetch_add(1, std::memory_order_release);
  if (w->wsockOnline.load() == 1) sendWebSockSerSpectrFrame(w, g_state.fftoutdec, bytes);
  return true;
}

uint32_t FftCalcCount() { return g_spectra.load(std::memory_order_acquire); }
