// The reader's analysis of a block of the USB sample stream: its spectrum at the size Enable1600 selects, sent to the remote client as "SP" frames.
#pragma once

#include <cstdint>

struct Works;

// The spectrum of `count` floats (8192: 4096 I/Q pairs), sent to the remote client while it is
// online. The arrays are allocated on the first block and kept for the life of the process.
// False when that allocation failed: the reader then ends (ExitNebread), and no spectrum is
// computed from then on (later calls return true and do nothing).
bool fftCalc(const float* values, int count, Works* works);
// Spectra fftCalc has computed since the process started.
uint32_t FftCalcCount();
