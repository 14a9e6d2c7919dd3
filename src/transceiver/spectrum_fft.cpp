// The spectrum of one block of the USB sample stream: Blackman-Harris window, FFT (FFTW, with the radix-2 procedure kept as the reference), dB bytes, the halves exchanged and the central five-sixths at every second bin.
#include "transceiver/spectrum_fft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fftw3.h>
#include <limits>
#include <mutex>
#include <new>

#include "platform/log.h"

struct FftwWork {
  fftw_complex* in = nullptr;   // the folded block, N/2 points
  fftw_complex* out = nullptr;
  fftw_plan narrow = nullptr;  // N/2-point plans, made on the first block of each size
  fftw_plan wide = nullptr;
};

namespace {

constexpr double kPi = 3.14159265358979323846;

// FFTW's planner is not thread-safe: plans are made (once per size and state) under this lock.
std::mutex g_plannerMutex;

// First spectrum bin kept of the shifted spectrum: the central five-sixths, every second bin.
int FirstKeptBin(int n) { return n == kFftNarrowSize ? 170 : 341; }
int KeptBytes(int n) { return n == kFftNarrowSize ? kSpectrumNarrowBytes : kSpectrumWideBytes; }

template <typename T>
bool Allocate(T** p, size_t count, const char* failure) {
  if (*p != nullptr) return true;
  *p = static_cast<T*>(std::calloc(count, sizeof(T)));
  if (*p == nullptr) LogError("%s", failure);
  return *p != nullptr;
}

bool AllocateArrays(FftCalcState* s) {
  bool ok = Allocate(&s->fftr, kFftWideSize, "error allocating fftr buffer") &&
            Allocate(&s->ffti, kFftWideSize, "error allocating ffti buffer") &&
            Allocate(&s->fftout, kFftWideSize, "error allocating fftout buffer") &&
            Allocate(&s->fftoutdec, kFftWideSize, "error allocating fftoutdec buffer") &&
            Allocate(&s->co, kFftWideSize / 2, "error allocating co buffer") &&
            Allocate(&s->si, kFftWideSize / 2, "error allocating si buffer") &&
            Allocate(&s->coeff, kFftWideSize, "error allocating coeff buffer") &&
            Allocate(&s->foldLow, kFftWideSize, "error allocating fold buffer") &&
            Allocate(&s->foldHigh, kFftWideSize, "error allocating fold buffer") &&
            Allocate(&s->power, kSpectrumWideBytes, "error allocating power buffer");
  if (ok && s->fftw == nullptr) {
    auto* f = new (std::nothrow) FftwWork;
    if (f != nullptr) {
      f->in = fftw_alloc_complex(kFftWideSize);
      f->out = fftw_alloc_complex(kFftWideSize);
    }
    if (f == nullptr || f->in == nullptr || f->out == nullptr) {
      if (f != nullptr) {
        fftw_free(f->in);
        fftw_free(f->out);
        delete f;
      }
      LogError("error allocating fftw buffer");
      ok = false;
    } else {
      s->fftw = f;
    }
  }
  return ok;
}

// The thresholds of the dB bytes for an N-point transform. Byte b (1..242) stands for d = b - 192:
// d is 20 log10 of the magnitude truncated toward zero, so d >= k holds for k <= 0 when the level
// is above k - 1 dB, and for k >= 1 when it is at least k dB. In squared magnitude of the
// unscaled transform (the scaled one times (N/2)^2) the first is a strict bound: it becomes the
// next larger double.
void BuildThresholds(FftCalcState* s, int n) {
  long double half = n / 2.0L;
  for (int b = 1; b <= kSpectrumByteMax; ++b) {
    int k = b - kSpectrumByteZeroDb;
    if (k <= 0) {
      auto t = static_cast<double>(half * half * std::pow(10.0L, (k - 1) / 10.0L));
      s->thresholds[b - 1] = std::nextafter(t, std::numeric_limits<double>::infinity());
    } else {
      s->thresholds[b - 1] = static_cast<double>(half * half * std::pow(10.0L, k / 10.0L));
    }
  }
  for (int i = kSpectrumByteMax; i < 256; ++i) s->thresholds[i] = std::numeric_limits<double>::infinity();
}

constexpr int kKeyShift = 46;  // sign, exponent and the six top bits of the mantissa

uint64_t KeyOf(double p) {
  uint64_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  return bits >> kKeyShift;
}

// The byte of a squared magnitude (zero or above): the count of thresholds at or below it, from
// the byte at its sixty-fourth of an octave and at most one threshold inside it.
inline int ByteOfPower(const FftCalcState* s, double p) {
  uint64_t key = KeyOf(p) - s->firstKey;  // wraps far above the table below the first key
  if (key >= static_cast<uint64_t>(kSpectrumKeyCount)) return p >= s->thresholds[0] ? kSpectrumByteMax : 0;
  int b = s->byteAtKey[key];
  return b + (p >= s->thresholds[b] ? 1 : 0);
}

// The byte at the low edge of every key; the thresholds are built.
void BuildKeys(FftCalcState* s) {
  s->firstKey = KeyOf(s->thresholds[0]);
  int count = 0;  // the edges rise: the count carries on from the key below
  for (int i = 0; i < kSpectrumKeyCount; ++i) {
    uint64_t bits = (s->firstKey + static_cast<uint64_t>(i)) << kKeyShift;
    double edge;
    std::memcpy(&edge, &bits, sizeof edge);
    while (count < kSpectrumByteMax && s->thresholds[count] <= edge) ++count;
    s->byteAtKey[i] = static_cast<uint8_t>(count);
  }
}

// The bins sent of an N-point transform X are every second one: the even bins for N 2048 (first
// kept position 170, and N/2 even), the odd ones for N 4096 (341). With x the windowed block and
// h = N/2, X[2m] = sum over j < h of (x[j] + x[j+h]) e^(-2 pi i jm/h), and X[2m+1] = the same
// sum of (x[j] - x[j+h]) e^(-2 pi i j/N): an h-point transform of the block folded onto h points.
// The window and the twiddle e^(-2 pi i j/N) go into the folding's factors.
bool KeepsOddBins(int n) { return FirstKeptBin(n) % 2 == 1; }

void BuildFolding(FftCalcState* s, int n) {
  int h = n / 2;
  bool odd = KeepsOddBins(n);
  for (int j = 0; j < h; ++j) {
    double tr = 1.0, ti = 0.0;
    if (odd) {
      tr = std::cos(2.0 * kPi * j / n);
      ti = -std::sin(2.0 * kPi * j / n);
    }
    double low = s->coeff[j];
    double high = odd ? -s->coeff[j + h] : s->coeff[j + h];
    s->foldLow[2 * j] = low * tr;
    s->foldLow[2 * j + 1] = low * ti;
    s->foldHigh[2 * j] = high * tr;
    s->foldHigh[2 * j + 1] = high * ti;
  }
}

// Window, twiddles and thresholds for the size of enable1600, when it is not the size built.
void RebuildWhenChanged(FftCalcState* s, char enable1600) {
  if (!s->isFirst && enable1600 == s->oldEnable1600) return;
  s->isFirst = false;
  s->oldEnable1600 = enable1600;
  int n = FftSizeFor(enable1600);
  s->size = n;
  s->coeff[0] = 0.0;
  for (int j = 1; j < n; ++j) {
    double x = 2.0 * kPi * j / (n - 1);
    s->coeff[j] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) - 0.01168 * std::cos(3.0 * x);
  }
  BuildFolding(s, n);
  double c = std::cos(2.0 * kPi / n);
  double sn = -std::sin(2.0 * kPi / n);
  s->co[0] = 1.0;
  s->si[0] = 0.0;
  for (int k = 1; k < n / 2; ++k) {
    s->co[k] = s->co[k - 1] * c - s->si[k - 1] * sn;
    s->si[k] = s->si[k - 1] * c + s->co[k - 1] * sn;
  }
  BuildThresholds(s, n);
  BuildKeys(s);
  ++s->rebuilds;
}

// Allocation and tables for a block; the size to analyse, 0 when the arrays are missing.
int Prepare(FftCalcState* s, char enable1600) {
  if (s->failed) return 0;
  if (!AllocateArrays(s)) {
    s->failed = true;
    return 0;
  }
  RebuildWhenChanged(s, enable1600);
  return s->size;
}

fftw_plan PlanFor(FftwWork* f, int n) {
  fftw_plan* plan = n == kFftNarrowSize ? &f->narrow : &f->wide;
  if (*plan == nullptr) {
    std::lock_guard<std::mutex> lock(g_plannerMutex);
    *plan = fftw_plan_dft_1d(n / 2, f->in, f->out, FFTW_FORWARD, FFTW_MEASURE);
  }
  return *plan;
}

}  // namespace

int FftSizeFor(char enable1600) { return enable1600 == '0' ? kFftNarrowSize : kFftWideSize; }

int SpectrumByteOfPower(const FftCalcState* s, double power) { return ByteOfPower(s, power); }

uint8_t SpectrumByteOfBin(double re, double im, int n) {
  double half = n / 2.0;
  re /= half;
  im /= half;
  double magnitude = std::sqrt(re * re + im * im);
  int d = -192;
  if (magnitude > 0.0) {
    double level = 20.0 * std::log10(magnitude);
    if (level >= 50.0) {
      d = 50;
    } else if (level > -192.0) {
      d = static_cast<int>(level);  // toward zero
    }
  }
  if (d > 50) d = 50;
  if (d < -192) d = -192;
  return static_cast<uint8_t>(d + kSpectrumByteZeroDb);
}

namespace {

// The block folded onto h points: in[j] = x[j] foldLow[j] + x[j+h] foldHigh[j], in complex
// numbers, pairs past those given counting as zeros. Plain loops over arrays that the compiler
// turns into vector instructions; the even case's factors are real.
void FoldInto(double* __restrict in, const float* __restrict values, const double* __restrict low,
              const double* __restrict high, int h, int pairs, bool complexFactors) {
  const float* __restrict upper = values + 2 * h;
  int both = pairs > h ? pairs - h : 0;  // pairs with a partner in the upper half
  int lower = pairs < h ? pairs : h;
  if (!complexFactors) {
    for (int j = 0; j < both; ++j) {
      in[2 * j] = values[2 * j] * low[2 * j] + upper[2 * j] * high[2 * j];
      in[2 * j + 1] = values[2 * j + 1] * low[2 * j] + upper[2 * j + 1] * high[2 * j];
    }
    for (int j = both; j < lower; ++j) {
      in[2 * j] = values[2 * j] * low[2 * j];
      in[2 * j + 1] = values[2 * j + 1] * low[2 * j];
    }
  } else {
    for (int j = 0; j < both; ++j) {
      double ar = values[2 * j], ai = values[2 * j + 1], br = upper[2 * j], bi = upper[2 * j + 1];
      double lr = low[2 * j], li = low[2 * j + 1], hr = high[2 * j], hi = high[2 * j + 1];
      in[2 * j] = ar * lr - ai * li + br * hr - bi * hi;
      in[2 * j + 1] = ar * li + ai * lr + br * hi + bi * hr;
    }
    for (int j = both; j < lower; ++j) {
      double ar = values[2 * j], ai = values[2 * j + 1];
      double lr = low[2 * j], li = low[2 * j + 1];
      in[2 * j] = ar * lr - ai * li;
      in[2 * j + 1] = ar * li + ai * lr;
    }
  }
  for (int i = 2 * lower; i < 2 * h; ++i) in[i] = 0.0;
}

// Squared magnitudes of `count` points of a transform from point `from` on, into power.
void PowersOf(double* __restrict power, const double* __restrict out, int from, int count) {
  const double* point = out + 2 * from;
  for (int i = 0; i < count; ++i) {
    double re = point[2 * i];
    double im = point[2 * i + 1];
    power[i] = re * re + im * im;
  }
}

// The bytes of `count` squared magnitudes, as ByteOfPower gives them. The tables are read
// through locals: a byte store may alias anything, and the state's fields would be read again
// after each one.
void BytesOfPowers(const FftCalcState* s, const double* __restrict power, uint8_t* __restrict out, int count) {
  const uint8_t* __restrict byteAtKey = s->byteAtKey;
  const double* __restrict thresholds = s->thresholds;
  const uint64_t firstKey = s->firstKey;
  const double lowest = thresholds[0];
  for (int i = 0; i < count; ++i) {
    double p = power[i];
    uint64_t key = KeyOf(p) - firstKey;  // wraps far above the table below the first key
    int b;
    if (key < static_cast<uint64_t>(kSpectrumKeyCount)) {
      b = byteAtKey[key];
      b += p >= thresholds[b] ? 1 : 0;
    } else {
      b = p >= lowest ? kSpectrumByteMax : 0;
    }
    out[i] = static_cast<uint8_t>(b);
  }
}

}  // namespace

int SpectrumFromBlock(FftCalcState* s, const float* values, int count, char enable1600) {
  int n = Prepare(s, enable1600);
  if (n == 0) return 0;
  FftwWork* f = s->fftw;
  fftw_plan plan = PlanFor(f, n);  // planning overwrites the input: it comes first
  int half = n / 2;
  int pairs = count / 2 < n ? count / 2 : n;
  bool odd = KeepsOddBins(n);
  FoldInto(&f->in[0][0], values, s->foldLow, s->foldHigh, half, pairs, odd);
  fftw_execute(plan);
  // Shifted position p holds bin p + N/2 below the middle and p - N/2 from it on; bin k is
  // point k / 2 of the half-size transform. The kept positions first + 2i give two runs of
  // consecutive points: from the middle's bins up, and from bin 0 (or 1) up.
  int first = FirstKeptBin(n);
  int bytes = KeptBytes(n);
  int below = (half - first + 1) / 2;  // positions under the middle
  int highBin = first + half;
  int lowBin = first + 2 * below - half;
  PowersOf(s->power, &f->out[0][0], highBin / 2, below);
  PowersOf(s->power + below, &f->out[0][0], lowBin / 2, bytes - below);
  BytesOfPowers(s, s->power, s->fftoutdec, bytes);
  return bytes;
}

int SpectrumFromBlockRadix2(FftCalcState* s, const float* values, int count, char enable1600) {
  int n = Prepare(s, enable1600);
  if (n == 0) return 0;
  double* re = s->fftr;
  double* im = s->ffti;
  int pairs = count / 2 < n ? count / 2 : n;
  for (int j = 0; j < n; ++j) {
    re[j] = j < pairs ? values[2 * j] * s->coeff[j] : 0.0;
    im[j] = j < pairs ? values[2 * j + 1] * s->coeff[j] : 0.0;
  }
  int stages = 0;
  while ((1 << stages) < n) ++stages;
  // Decimation in frequency: g groups of half-size h per stage.
  for (int g = 1, h = n / 2; h >= 1; g *= 2, h /= 2) {
    for (int start = 0; start < n; start += 2 * h) {
      for (int l = 0; l < h; ++l) {
        int a = start + l;
        int b = a + h;
        double ar = re[a], ai = im[a], br = re[b], bi = im[b];
        re[a] = ar + br;
        im[a] = ai + bi;
        double dr = ar - br, di = ai - bi;
        double wr = s->co[l * g], wi = s->si[l * g];
        re[b] = dr * wr - di * wi;
        im[b] = dr * wi + di * wr;
      }
    }
  }
  for (int j = 0; j < n; ++j) {
    int r = 0;
    for (int bit = 0; bit < stages; ++bit) r |= ((j >> bit) & 1) << (stages - 1 - bit);
    if (r > j) {
      double tr = re[j], ti = im[j];
      re[j] = re[r];
      im[j] = im[r];
      re[r] = tr;
      im[r] = ti;
    }
  }
  int half = n / 2;
  for (int j = 0; j < n; ++j) {
    int p = j >= half ? j - half : j + half;
    s->fftout[p] = SpectrumByteOfBin(re[j], im[j], n);
  }
  int first = FirstKeptBin(n);
  int bytes = KeptBytes(n);
  for (int i = 0; i < bytes; ++i) s->fftoutdec[i] = s->fftout[first + 2 * i];
  return bytes;
}

void FreeFftCalcState(FftCalcState* s) {
  if (s->fftw != nullptr) {
    std::lock_guard<std::mutex> lock(g_plannerMutex);
    if (s->fftw->narrow != nullptr) fftw_destroy_plan(s->fftw->narrow);
    if (s->fftw->wide != nullptr) fftw_destroy_plan(s->fftw->wide);
    fftw_free(s->fftw->in);
    fftw_free(s->fftw->out);
    delete s->fftw;
  }
  std::free(s->fftr);
  std::free(s->ffti);
  std::free(s->coeff);
  std::free(s->foldLow);
  std::free(s->foldHigh);
  std::free(s->power);
  std::free(s->co);
  std::free(s->si);
  std::free(s->fftout);
  std::free(s->fftoutdec);
  *s = FftCalcState{};
}
