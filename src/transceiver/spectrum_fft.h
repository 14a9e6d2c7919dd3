// The spectrum of one block of the USB sample stream: Blackman-Harris window, FFT (FFTW, with the radix-2 procedure kept as the reference), dB bytes, the halves exchanged and the central five-sixths at every second bin.
#pragma once

#include <cstdint>

constexpr int kFftNarrowSize = 2048;      // Enable1600 '0'
constexpr int kFftWideSize = 4096;        // Enable1600 '1'
constexpr int kSpectrumNarrowBytes = 854;
constexpr int kSpectrumWideBytes = 1706;
// Bytes of the dB scale: byte b stands for b - 192 dB, from 0 (-192 dB and below) to 242 (+50 dB).
constexpr int kSpectrumByteZeroDb = 192;
constexpr int kSpectrumByteMax = 242;

// Sixty-fourths of an octave the byte scale spans (80.4 octaves of squared magnitude), with room.
constexpr int kSpectrumKeyCount = 6144;

struct FftwWork;  // FFTW's arrays and plans

// The analysis's arrays, allocated on the first block and kept; window and twiddles are built for
// the size of oldEnable1600 and rebuilt when Enable1600 changes.
struct FftCalcState {
  double* fftr = nullptr;  // real and imaginary working arrays of the radix-2 procedure
  double* ffti = nullptr;
  double* coeff = nullptr;  // the window
  // The FFTW path's folding of a block onto N/2 points (see SpectrumFromBlock): pair j and pair
  // j + N/2 are multiplied by these complex factors (re, im interleaved, N/2 of each) and added.
  double* foldLow = nullptr;
  double* foldHigh = nullptr;
  double* power = nullptr;    // squared magnitudes of the bins sent, in the order sent
  double* co = nullptr;     // twiddle factors e^(-2 pi i k / N), k < N/2
  double* si = nullptr;
  uint8_t* fftout = nullptr;     // the byte spectrum with the halves exchanged
  uint8_t* fftoutdec = nullptr;  // the spectrum sent
  bool isFirst = true;
  bool failed = false;           // an allocation failed: no spectrum from then on
  char oldEnable1600 = '\0';     // matches neither '0' nor '1' until the first block
  int size = 0;                  // N of the tables
  uint32_t rebuilds = 0;         // times window and twiddles were built
  // Squared magnitudes (of the unscaled transform) at which each byte begins: byte b is the
  // number of thresholds at or below the bin's value. Padded with infinities to 256.
  double thresholds[256] = {};
  // The byte at the low edge of each 1/64 octave of squared magnitude, indexed by the top bits
  // of the double from firstKey on: a bin's byte is that entry, or one more when the bin lies at
  // or above the one threshold its sixty-fourth of an octave can hold.
  uint8_t byteAtKey[kSpectrumKeyCount] = {};
  uint64_t firstKey = 0;
  FftwWork* fftw = nullptr;
};

// The FFT size that Enable1600 selects.
int FftSizeFor(char enable1600);

// Analyses the first N I/Q pairs of `values` (`count` floats, I first; missing pairs count as
// zeros) into state->fftoutdec with FFTW, and returns the byte count: 854 or 1706, 0 when the
// arrays could not be allocated. Allocates and plans only on the first block of each size.
// The bins sent are all even (N 2048) or all odd (N 4096), so the N-point spectrum's bins come
// from one N/2-point transform of the block folded onto N/2 points.
int SpectrumFromBlock(FftCalcState* state, const float* values, int count, char enable1600);
// The same bytes by the radix-2 decimation-in-frequency procedure, in place on fftr/ffti, with
// a logarithm per bin: the reference the FFTW path is held to.
int SpectrumFromBlockRadix2(FftCalcState* state, const float* values, int count, char enable1600);

// The dB byte of a bin of an N-point transform, as the reference computes it: both parts
// divided by N/2, 20 log10 of the magnitude truncated toward zero, limited to -192..+50, plus 192.
uint8_t SpectrumByteOfBin(double re, double im, int n);
// The byte of a bin's squared magnitude (of the unscaled transform) by the state's thresholds:
// the FFTW path's dB step, without a logarithm.
int SpectrumByteOfPower(const FftCalcState* state, double power);

// Gives the arrays back (the controller keeps its own state for the life of the process).
void FreeFftCalcState(FftCalcState* state);
