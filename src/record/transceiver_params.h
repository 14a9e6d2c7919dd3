// The transceiver parameter block decoded from EXT IO parameter frames (copied under serMut).
#pragma once

#include <cstdint>

struct TransceiverParams {
  int32_t byte0bit6, vfoB, frameVfoB, freq, frameFreq, freqA, freqB, freqAlt, freqBefore, freqLast;
  int32_t tx, split, byte9bit4, mode, frameMode, modeA, modeB, volumeSelect;
  int32_t byte10bit3, byte10bit2, byte10bit1, audioOn, squelch, byte12bit2, byte13low, byte12low;
  int32_t byte12high, byte12index, nr, nb, byte13bit5, byte13bit4;
  int32_t byte16, byte17, byte18, byte19high, byte19low, att, lp, an, byte20bit0;
  int32_t volume, volumeAux, volumeSide, pitch, byte21, offset, antennaInput, pttOut, altSource;
  int32_t byte0bits23;
  int32_t cwPitch;  // pitch of remote CW keying, Hz
};
static_assert(sizeof(TransceiverParams) == 208, "the parameter block holds 52 32-bit fields");
