// The tune value word: its layout, encoders and decoders, its lock, the commands that carry it and the manual tuner steps.
#include "tuner/tune_value.h"

#include <cstring>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "tuner/tune_memory.h"

namespace {

// Word bit of each value bit 0..8.
constexpr int kCBit[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int kLBit[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};

constexpr uint32_t Encode(const int (&bits)[9], int value) {
  uint32_t word = 0;
  for (int i = 0; i < 9; ++i) {
    if ((value >> i) & 1) word |= 1u << bits[i];
  }
  return word;
}

constexpr int Decode(const int (&bits)[9], uint32_t word) {
  int value = 0;
  for (int i = 0; i < 9; ++i) {
    if ((word >> bits[i]) & 1u) value |= 1 << i;
  }
  return value;
}

static_assert(Encode(kCBit, 511) == kTuneCMask);
static_assert(Encode(kLBit, 511) == kTuneLMask);

// Replaces the bits of mask in TuneVal with bits, in one atomic step.
void ReplaceBits(Works* w, uint32_t mask, uint32_t bits) {
  uint32_t old = w->TuneVal.load();
  while (!w->TuneVal.compare_exchange_weak(old, (old & ~mask) | (bits & mask))) {
  }
}

// One manual step of C or L under the lock; the word goes out when it changed.
void ManualStep(Works* w, std::atomic<int32_t>& value, int delta, void (*apply)(Works*, int)) {
  WaitSemaforoTuneval(w);
  uint32_t before = w->TuneVal.load();
  int v = value.load();
  if ((delta > 0 && v <= 510) || (delta < 0 && v > 0)) value = v + delta;
  apply(w, value.load());
  bool changed = w->TuneVal.load() != before;
  StopSemaforoTuneval(w);
  if (changed) IncPNTIn_CMDLinear(kCmdSendTuneValue, w);
}

}  // namespace

void WaitSemaforoTuneval(Works* w) {
  for (;;) {
    uint8_t free = 0;
    if (w->SemaforoTuneval.compare_exchange_weak(free, 1)) return;
    BoardSleepUs(1);
  }
}

void StopSemaforoTuneval(Works* w) { w->SemaforoTuneval = 0; }

void SetC(Works* w, int c) { ReplaceBits(w, kTuneCMask, Encode(kCBit, c & 0x1FF)); }

void SetI(Works* w, int l) { ReplaceBits(w, kTuneLMask, Encode(kLBit, l & 0x1FF)); }

int DecodeCapacitaFromTuneval(uint32_t word) { return Decode(kCBit, word); }

int DecodeInduttanzaFromTuneval(uint32_t word) { return Decode(kLBit, word); }

int DecodeModoFromTuneval(uint32_t word) {
  switch (word & kTuneModeMask) {
    case 0: return 0;
    case kTuneModeCL: return 1;
    case kTuneModeLC: return 2;
    case kTuneModeBypass: return 3;
    default:
      LogProgress("DecodeModoFromTuneval -> tune: 0x%x \n", word & kTuneModeMask);
      return 0;
  }
}

void SetMode(Works* w, int mode) {
  w->TuneMode = static_cast<uint8_t>(mode);
  switch (mode) {
    case 1:
    case 2:
      ReplaceBits(w, kTuneModeMask, mode == 1 ? kTuneModeCL : kTuneModeLC);
      w->TunerBypassed = 0;
      break;
    case 0:
    case 3:
      ReplaceBits(w, kTuneModeMask, kTuneModeBypass);
      w->TunerBypassed = 1;
      break;
    default:
      break;
  }
}

void ReadTnePar(Works* w) {
  uint32_t word = w->TuneVal.load();
  w->TuneC = DecodeCapacitaFromTuneval(word);
  w->TuneL = DecodeInduttanzaFromTuneval(word);
  int mode = DecodeModoFromTuneval(word);
  w->TuneMode = static_cast<uint8_t>(mode);
  if (mode == 0) SetMode(w, 3);
}

void DetermineTumeMemMode(Works* w, char* label) {
  switch (DecodeModoFromTuneval(w->TuneVal.load())) {
    case 1: strcpy(label, "CL"); break;
    case 2: strcpy(label, "LC"); break;
    default: strcpy(label, "ByP"); break;
  }
}

void PrepareTuneValueCommand(Works* w, int code) {
  switch (code) {
    case kCmdRecallTuneValue:
      WaitSemaforoTuneval(w);
      LoadTuneFromMEM(w, w->antenna.load());
      w->TunerBypassed = 0;
      StopSemaforoTuneval(w);
      break;
    case kCmdTunerBypassKeep:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 1;
      ReplaceBits(w, kTuneModeMask, kTuneModeBypass);
      StopSemaforoTuneval(w);
      break;
    case kCmdTunerDefault:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 0;
      w->TuneVal = kTuneModeCL;
      w->TuneC = 0;
      w->TuneL = 0;
      StopSemaforoTuneval(w);
      break;
    case kCmdTunerBypassZero:
      WaitSemaforoTuneval(w);
      w->TunerBypassed = 1;
      w->TuneVal = kTuneModeBypass;
      w->TuneC = 0;
      w->TuneL = 0;
      StopSemaforoTuneval(w);
      break;
    default:
      break;
  }
}

void TuneCUp(Works* w) { ManualStep(w, w->TuneC, +1, SetC); }
void TuneCDown(Works* w) { ManualStep(w, w->TuneC, -1, SetC); }
void TuneLUp(Works* w) { ManualStep(w, w->TuneL, +1, SetI); }
void TuneLDown(Works* w) { ManualStep(w, w->TuneL, -1, SetI); }

bool TuneNextMode(Works* w) {
  if (w->tuneState.load() != 0) return false;
  WaitSemaforoTuneval(w);
  int mode = w->TuneMode.load();
  SetMode(w, mode < 3 ? mode + 1 : 1);
  StopSemaforoTuneval(w);
  IncPNTIn_CMDLinear(kCmdSendTuneValue, w);
  return true;
}

TuneBypassResult TuneBypassToggle(Works* w) {
  if ((w->AutoTuneMode.load() & 1) == 0) {
    w->NoticeFlags.fetch_or(kNoticeTuneNotEnabled);
    return TuneBypassResult::NotEnabled;
  }
  w->FineTuneNext = 0;
  w->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeBypassNotSaved));
  LogProgress("xxxxx TUNE_ByPass %x\n", w->TunerBypassed.load());
  if (w->TunerBypassed.load() != 0) {
    w->TunerBypassed = 0;
    return TuneBypassResult::Restored;
  }
  w->TunerBypassed = 1;
  IncPNTIn_CMDLinear(kCmdTunerBypassKeep, w);
  SetTuneMessage(w, "Antenna Tuner Bypassed");
  return TuneBypassResult::Bypassed;
}
