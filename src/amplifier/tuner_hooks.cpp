// What the amplifier link leaves to the tuner above it: the tuning step on a status reply and the tune value of the MT commands, attached at start-up.
#include "amplifier/tuner_hooks.h"

#include <atomic>

namespace {

std::atomic<TuneStepHook> g_step{nullptr};
std::atomic<TuneValueHook> g_prepare{nullptr};

}  // namespace

void AttachTuner(TuneStepHook step, TuneValueHook prepare) {
  g_step = step;
  g_prepare = prepare;
}

void RunTuneStep(Works* w) {
  TuneStepHook step = g_step.load();
  if (step != nullptr) step(w);
}

void PrepareTuneValue(Works* w, int code) {
  TuneValueHook prepare = g_prepare.load();
  if (prepare != nullptr) prepare(w, code);
}
