// The tune value word: its layout, encoders and decoders and its lock.
#include "tuner/tune_value.h"

#include <cstring>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"

namespace {

// Word bit of each value bit 0..8.
constexpr int kCBit[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int kLBit[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};

// Scatters value bits 0..8 to the word positions listed in bits. With kLBit, 5 (value bits 0 and
// 2) sets word bits 1 and 5, giving 0x22.
constexpr uint32_t Encode(const int (&bits)[9], int value) {
  uint32_t word = 0;
  for (int i = 0; i < 9; ++i) {
    if ((value >> i) & 1) word |= 1u << bits[i];
  }
  return word;
}

// Inverse of Encode; word bits not listed in bits are ignored, so the full word can be passed.
constexpr int Decode(const int (&bits)[9], uint32_t word) {
  int value = 0;
  for (int i = 0; i < 9; ++i) {
    if ((word >> bits[i]) & 1u) value |= 1 << i;
  }
  return value;
}

// A repeated or mistyped position breaks these checks, but two swapped positions would still pass.
static_assert(Encode(kCBit, 511) == kTuneCMask);
static_assert(Encode(kLBit, 511) == kTuneLMask);

}  // namespace

void WaitSemaforoTuneval(Works* w) {
  for (;;) {
    // Reset on each turn, because a failed exchange overwrites free with the value it found.
    uint8_t free = 0;
    if (w->SemaforoTuneval.compare_exchange_weak(free, 1)) return;
    BoardSleepUs(1);
  }
}

// A plain store that does not check who holds the lock, so only the holder may call it.
void StopSemaforoTuneval(Works* w) { w->SemaforoTuneval = 0; }

// Leaves TuneC alone; the caller keeps it in step. The value wraps rather than clamps: 512 encodes
// as 0.
void SetC(Works* w, int c) { ReplaceTuneBits(w, kTuneCMask, Encode(kCBit, c & 0x1FF)); }

void SetI(Works* w, int l) { ReplaceTuneBits(w, kTuneLMask, Encode(kLBit, l & 0x1FF)); }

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
  // Mode 0 stays 0 here although the word gets the bypass bit, which decodes as 3.
  w->TuneMode = static_cast<uint8_t>(mode);
  switch (mode) {
    case 1:
    case 2:
      ReplaceTuneBits(w, kTuneModeMask, mode == 1 ? kTuneModeCL : kTuneModeLC);
      w->TunerBypassed = 0;
      break;
    case 0:
    case 3:
      ReplaceTuneBits(w, kTuneModeMask, kTuneModeBypass);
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
  // Also reached when several mode bits are set; SetMode then leaves just the bypass bit, TuneMode
  // 3 and the flag raised.
  if (mode == 0) SetMode(w, 3);
}

void DetermineTumeMemMode(Works* w, char* label) {
  switch (DecodeModoFromTuneval(w->TuneVal.load())) {
    case 1: strcpy(label, "CL"); break;
    case 2: strcpy(label, "LC"); break;
    default: strcpy(label, "ByP"); break;
  }
}

void ReplaceTuneBits(Works* w, uint32_t mask, uint32_t bits) {
  uint32_t old = w->TuneVal.load();
  // A failed exchange reloads old, and the new word is rebuilt from it, so a concurrent change to
  // bits outside mask is not lost.
  while (!w->TuneVal.compare_exchange_weak(old, (old & ~mask) | (bits & mask))) {
  }
}
