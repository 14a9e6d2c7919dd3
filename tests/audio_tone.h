// Measuring a tone in the tests' audio: frequency, level and what remains after the fitted sine is removed; gaps in a played stream.
#pragma once

#include <cstdint>
#include <vector>

struct ToneFit {
  double hz = 0;
  double levelDb = 0;    // amplitude against full scale (32767)
  double residualDb = 0; // power of what remains after removing the fitted sine, against the sine's
};

// Fits one sine (and an offset) to the samples, taken at 48 kHz, searching its frequency
// between lowHz and highHz.
ToneFit FitTone(const std::vector<int16_t>& samples, double lowHz, double highHz);

// One channel of interleaved stereo samples.
std::vector<int16_t> LeftChannel(const std::vector<int16_t>& stereo);

// A sine of hz at levelDb full scale, as interleaved stereo, for frames starting at frame `first`.
std::vector<int16_t> StereoTone(double hz, double levelDb, long first, int frames);

// Index of the first frame whose magnitude exceeds threshold, or -1.
long FirstAbove(const std::vector<int16_t>& mono, int threshold);

// The longest run, in 1 ms blocks of 48 frames, whose RMS lies under a tenth of the RMS of the
// whole span, in [from, to).
int LongestQuietRunMs(const std::vector<int16_t>& mono, long from, long to);
