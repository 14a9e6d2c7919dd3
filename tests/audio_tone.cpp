// Measuring a tone in the tests' audio: frequency, level and what remains after the fitted sine is removed; gaps in a played stream.
#include "audio_tone.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr double kRate = 48000.0;

// Magnitude of the samples' projection onto a complex exponential of hz.
double Projection(const std::vector<int16_t>& x, double hz, double mean) {
  std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * hz / kRate);
  std::complex<double> rot = 1.0, sum = 0.0;
  for (size_t n = 0; n < x.size(); ++n) {
    sum += (x[n] - mean) * rot;
    rot *= step;
    if ((n & 1023) == 1023) rot /= std::abs(rot);
  }
  return std::abs(sum);
}

}  // namespace

ToneFit FitTone(const std::vector<int16_t>& x, double lowHz, double highHz) {
  ToneFit fit;
  if (x.size() < 480) return fit;
  double mean = 0;
  for (int16_t s : x) mean += s;
  mean /= static_cast<double>(x.size());
  double best = lowHz, bestMag = -1;
  for (double f = lowHz; f <= highHz; f += 0.5) {
    double m = Projection(x, f, mean);
    if (m > bestMag) bestMag = m, best = f;
  }
  // Golden-section search around the coarse peak.
  double a = best - 0.5, b = best + 0.5;
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 30; ++i) {
    double c = b - g * (b - a), d = a + g * (b - a);
    if (Projection(x, c, mean) > Projection(x, d, mean)) b = d;
    else a = c;
  }
  fit.hz = (a + b) / 2;
  // Least squares for the sine's two phases at that frequency (the window is many periods
  // long, so the normal equations are nearly diagonal; solve them exactly anyway).
  double scc = 0, sss = 0, scs = 0, sxc = 0, sxs = 0;
  double w = 2 * std::numbers::pi * fit.hz / kRate;
  for (size_t n = 0; n < x.size(); ++n) {
    double c = std::cos(w * static_cast<double>(n)), s = std::sin(w * static_cast<double>(n));
    double v = x[n] - mean;
    scc += c * c, sss += s * s, scs += c * s, sxc += v * c, sxs += v * s;
  }
  double det = scc * sss - scs * scs;
  double ca = (sxc * sss - sxs * scs) / det, sa = (sxs * scc - sxc * scs) / det;
  double amplitude = std::hypot(ca, sa);
  double fitPower = 0, restPower = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    double model = ca * std::cos(w * static_cast<double>(n)) + sa * std::sin(w * static_cast<double>(n));
    fitPower += model * model;
    double r = x[n] - mean - model;
    restPower += r * r;
  }
  fit.levelDb = 20 * std::log10(amplitude / 32767.0);
  fit.residualDb = 10 * std::log10((restPower + 1e-9) / fitPower);
  return fit;
}

std::vector<int16_t> LeftChannel(const std::vector<int16_t>& stereo) {
  std::vector<int16_t> out(stereo.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = stereo[2 * i];
  return out;
}

std::vector<int16_t> StereoTone(double hz, double levelDb, long first, int frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  double amplitude = 32767.0 * std::pow(10.0, levelDb / 20);
  for (int i = 0; i < frames; ++i) {
    double t = static_cast<double>(first + i) / kRate;
    out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
  }
  return out;
}

long FirstAbove(const std::vector<int16_t>& mono, int threshold) {
  for (size_t i = 0; i < mono.size(); ++i)
    if (std::abs(mono[i]) > threshold) return static_cast<long>(i);
  return -1;
}

int LongestQuietRunMs(const std::vector<int16_t>& mono, long from, long to) {
  double total = 0;
  for (long i = from; i < to; ++i) total += static_cast<double>(mono[i]) * mono[i];
  double floor = total / static_cast<double>(to - from) / 100.0;  // a tenth of the RMS, as power
  int run = 0, longest = 0;
  for (long b = from; b + 48 <= to; b += 48) {
    double p = 0;
    for (long i = b; i < b + 48; ++i) p += static_cast<double>(mono[i]) * mono[i];
    run = p / 48 < floor ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  return longest;
}
