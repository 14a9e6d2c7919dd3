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
  fftw_complex* in = nullptr;
  fftw_complex* out = nullptr;
  fftw_plan narrow = nullptr;  // made on the first block of each size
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
            Allocate(&s->coeff, kFftWideSize, "error allocating coeff buffer");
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
    *plan = fftw_plan_dft_1d(n, f->in, f->out, FFTW_FORWARD, FFTW_MEASURE);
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

int SpectrumFromBlock(FftCalcState* s, const float* values, int count, char enable1600) {
  int n = Prepare(s, enable1600);
  if (n == 0) return 0;
  FftwWork* f = s->fftw;
  fftw_plan plan = PlanFor(f, n);  // planning overwrites the input: it comes first
  int pairs = count / 2 < n ? count / 2 : n;
  const double* coeff = s->coeff;
  for (int j = 0; j < pairs; ++j) {
    f->in[j][0] = values[2 * j] * coeff[j];
    f->in[j][1] = values[2 * j + 1] * coeff[j];
  }
  for (int j = pairs; j < n; ++j) f->in[j][0] = f->in[j][1] = 0.0;
  fftw_execute(plan);
  // Only the bins sent are converted: shifted position p holds bin p + N/2 below the middle and
  // p - N/2 from it on.
  int first = FirstKeptBin(n);
  int bytes = KeptBytes(n);
  int half = n / 2;
  for (int i = 0; i < bytes; ++i) {
    int p = first + 2 * i;
    int bin = p < half ? p + half : p - half;
    double re = f->out[bin][0];
    double im = f->out[bin][1];
    s->fftoutdec[i] = static_cast<uint8_t>(ByteOfPower(s, re * re + im * im));
  }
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

bool SpectrumBareTransform(FftCalcState* s) {
  if (s->fftw == nullptr || s->size == 0) return false;
  fftw_plan plan = s->size == kFftNarrowSize ? s->fftw->narrow : s->fftw->wide;
  if (plan == nullptr) return false;
  fftw_execute(plan);
  return true;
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
  std::free(s->co);
  std::free(s->si);
  std::free(s->fftout);
  std::free(s->fftoutdec);
  *s = FftCalcState{};
}
