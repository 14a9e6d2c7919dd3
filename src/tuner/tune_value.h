// The tune value word: its layout, encoders and decoders and its lock.
#pragma once

#include <cstdint>

struct Works;

// Relay bits of the word: the nine C bits, the nine L bits and the three network mode bits.
constexpr uint32_t kTuneCMask = 0x0010D554u;
constexpr uint32_t kTuneLMask = 0x00282AAAu;
constexpr uint32_t kTuneModeMask = 0x00850000u;
constexpr uint32_t kTuneModeCL = 1u << 23;      // mode 1, network CL
constexpr uint32_t kTuneModeLC = 1u << 18;      // mode 2, network LC
constexpr uint32_t kTuneModeBypass = 1u << 16;  // mode 3, tuner bypassed

// Takes the tune-value lock: waits until SemaforoTuneval is 0 and sets it to 1 in one atomic step.
void WaitSemaforoTuneval(Works* works);
// Releases the lock.
void StopSemaforoTuneval(Works* works);

// Replace the nine C (SetC) or L (SetI) bits of TuneVal with bits 0..8 of the value; bits above
// bit 8 are ignored and the other bits of the word stay. Each change of the word is one atomic
// step; callers outside the link thread hold the tune-value lock around their whole change.
void SetC(Works* works, int c);
void SetI(Works* works, int l);

// C or L (0..511) held by a word.
int DecodeCapacitaFromTuneval(uint32_t word);
int DecodeInduttanzaFromTuneval(uint32_t word);
// Network mode of a word: 0 none of the mode bits, 1 network CL, 2 network LC, 3 bypass. A word
// with more than one mode bit is logged and gives 0.
int DecodeModoFromTuneval(uint32_t word);

// Stores mode in TuneMode and sets the word's mode bits: 1 and 2 the network (tuner in use),
// 0 and 3 bypass (TunerBypassed 1). Modes above 3 are only stored.
void SetMode(Works* works, int mode);

// TuneC, TuneL and TuneMode from TuneVal; a word without a mode becomes a bypass word.
void ReadTnePar(Works* works);

// The tune-memory label of the mode of TuneVal ("CL", "LC" or "ByP") into label (4 bytes at least).
void DetermineTumeMemMode(Works* works, char* label);

// Replaces the bits of mask in TuneVal with bits, in one atomic step.
void ReplaceTuneBits(Works* works, uint32_t mask, uint32_t bits);
