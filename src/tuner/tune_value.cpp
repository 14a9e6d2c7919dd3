// The tune value word: its lock, and the changes the tune-value commands make before they go out.
#include "tuner/tune_value.h"

#include <chrono>
#include <thread>

#include "core/works.h"

void WaitSemaforoTuneval(Works* w) {
  for (;;) {
    uint8_t free = 0;
    if (w->SemaforoTuneval.compare_exchange_weak(free, 1)) return;
    std::this_thread::sleep_for(std::chrono::microseconds(1));
  }
}

void StopSemaforoTuneval(Works* w) { w->SemaforoTuneval = 0; }

void PrepareTuneValueCommand(Works* w, int code) {
  switch (code) {
    case 27:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 0;
      StopSemaforoTuneval(w);
      break;
    case 39:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 1;
      w->TuneVal = (w->TuneVal.load() | (1u << 16)) & ~((1u << 18) | (1u << 23));
      StopSemaforoTuneval(w);
      break;
    case 40:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 0;
      w->TuneVal = 0x00800000u;
      w->TuneC = 0;
      w->TuneL = 0;
      StopSemaforoTuneval(w);
      break;
    case 44:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 1;
      w->TuneVal = 0x00010000u;
      w->TuneC = 0;
      w->TuneL = 0;
      StopSemaforoTuneval(w);
      break;
    default:
      break;
  }
}
