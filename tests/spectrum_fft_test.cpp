// The spectrum of a block of the USB sample stream: FFTW against the radix-2 procedure, the dB bytes and their thresholds, the window, the twiddles, the halves' exchange and the kept five-sixths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "transceiver/spectrum_fft.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct State {
  FftCalcState s;
  ~State() { FreeFftCalcState(&s); }
};

// 4096 I/Q pairs: a tone of amplitude `amplitude` at `bin` of an n-point transform.
std::vector<float> ToneBlock(int n, double bin, double amplitude) {
  std::vector<float> v(8192, 0.0f);
  for (int j = 0; j < 4096; ++j) {
    double angle = 2.0 * kPi * bin * j / n;
    v[2 * j] = static_cast<float>(amplitude * std::cos(angle));
    v[2 * j + 1] = static_cast<float>(amplitude * std::sin(angle));
  }
  return v;
}

// The amplitude of a tone at a bin's centre that shows `db` before the truncation: the window's
// sum over N points is 0.35875 (N - 1), and the magnitude is divided by N/2.
double AmplitudeFor(double db, int n) { return std::pow(10.0, db / 20.0) / (2.0 * 0.35875 * (n - 1) / n); }

// How far the reference's level of a bin (unscaled parts) lies from the nearest whole dB.
double DistanceFromBoundary(double power, int n) {
  double half = n / 2.0;
  double level = 10.0 * std::log10(power / (half * half));
  return std::fabs(level - std::round(level));
}

char FlagOf(int n) { return n == 2048 ? '0' : '1'; }

}  // namespace

TEST(SpectrumFft, TheDbByteOfABinTruncatesTowardZeroAndStaysInsideItsRange) {
  struct Case {
    double magnitude;  // after the division by N/2
    int byte;
  };
  const Case cases[] = {
      {0.0, 0},       // no signal: -192 dB
      {1e-12, 0},     // -240 dB, limited to -192
      {1e-9, 12},     // -180 dB
      {1.0, 192},     // 0 dB
      {0.99, 192},    // -0.09 dB truncates to 0
      {0.89, 191},    // -1.01 dB
      {0.5, 186},     // -6.02 dB
      {2.0, 198},     // +6.02 dB
      {10.0, 212},    // +20 dB
      {316.0, 241},   // +49.99 dB
      {1000.0, 242},  // +60 dB, limited to +50
  };
  for (int n : {2048, 4096}) {
    for (const Case& c : cases) {
      double part = c.magnitude * n / 2.0;
      EXPECT_EQ(SpectrumByteOfBin(part, 0.0, n), c.byte) << "magnitude " << c.magnitude << " n " << n;
      EXPECT_EQ(SpectrumByteOfBin(0.0, -part, n), c.byte) << "imaginary part only, magnitude " << c.magnitude;
      EXPECT_EQ(SpectrumByteOfBin(part / std::sqrt(2.0), part / std::sqrt(2.0), n), c.byte);
    }
  }
}

// The thresholds give the reference's byte for every level from -200 to +60 dB in steps of a
// thousandth of a dB, both sizes; a level within rounding of a whole dB may fall either side.
TEST(SpectrumFft, ThresholdsGiveTheBytesOfTheLogarithmAcrossTheWholeScale) {
  for (int n : {2048, 4096}) {
    State st;
    std::vector<float> zeros(8192, 0.0f);
    ASSERT_GT(SpectrumFromBlock(&st.s, zeros.data(), 8192, FlagOf(n)), 0);
    double half = n / 2.0;
    int boundaryCases = 0;
    for (int milli = -200000; milli <= 60000; ++milli) {
      double magnitude = std::pow(10.0, milli / 20000.0) * half;
      double power = magnitude * magnitude;
      int expected = SpectrumByteOfBin(magnitude, 0.0, n);
      int got = SpectrumByteOfPower(&st.s, power);
      if (got != expected) {
        ++boundaryCases;
        EXPECT_LT(DistanceFromBoundary(power, n), 1e-9) << "level " << milli / 1000.0 << " dB";
        EXPECT_EQ(std::abs(got - expected), 1);
      }
    }
    // Every whole dB is hit exactly by the sweep, so a few of its 261 boundaries may fall either
    // way; nowhere else may the two differ.
    EXPECT_LE(boundaryCases, 261) << "n " << n;
    std::printf("n %d: %d of 260001 levels on a byte boundary differ by rounding\n", n, boundaryCases);
    EXPECT_EQ(SpectrumByteOfPower(&st.s, 0.0), 0);
    EXPECT_EQ(SpectrumByteOfPower(&st.s, 1e300), kSpectrumByteMax);
  }
}

// FFTW and the radix-2 procedure agree on random blocks to the last byte, but where the level of
// a bin sits within rounding of a whole dB: those are counted and bounded.
TEST(SpectrumFft, FftwAgreesWithTheRadix2ProcedureOnRandomBlocks) {
  std::mt19937 random(20261219);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (int n : {2048, 4096}) {
    State fftw, radix2;
    int compared = 0;
    int boundaryCases = 0;
    for (int block = 0; block < 60; ++block) {
      // Levels from far below to far above the byte range, and a strong tone on some blocks.
      float scale = std::pow(10.0f, static_cast<float>(block % 12) - 9.0f);
      std::vector<float> v(8192);
      for (float& x : v) x = scale * gauss(random);
      if (block % 3 == 0) {
        std::vector<float> tone = ToneBlock(n, 37.25 + block, scale * 40.0);
        for (size_t i = 0; i < v.size(); ++i) v[i] += tone[i];
      }
      int a = SpectrumFromBlock(&fftw.s, v.data(), 8192, FlagOf(n));
      int b = SpectrumFromBlockRadix2(&radix2.s, v.data(), 8192, FlagOf(n));
      ASSERT_EQ(a, n == 2048 ? kSpectrumNarrowBytes : kSpectrumWideBytes);
      ASSERT_EQ(a, b);
      // The reference's full shifted spectrum gives each kept byte's power for the check.
      int first = n == 2048 ? 170 : 341;
      for (int i = 0; i < a; ++i) {
        ++compared;
        if (fftw.s.fftoutdec[i] == radix2.s.fftoutdec[i]) continue;
        ++boundaryCases;
        EXPECT_EQ(std::abs(fftw.s.fftoutdec[i] - radix2.s.fftoutdec[i]), 1) << "n " << n << " point " << i;
        int p = first + 2 * i;
        int bin = p < n / 2 ? p + n / 2 : p - n / 2;
        double power = radix2.s.fftr[bin] * radix2.s.fftr[bin] + radix2.s.ffti[bin] * radix2.s.ffti[bin];
        EXPECT_LT(DistanceFromBoundary(power, n), 1e-9) << "n " << n << " point " << i;
      }
    }
    std::printf("n %d: %d of %d bytes differ, each within rounding of a byte boundary\n", n, boundaryCases,
                compared);
    EXPECT_LE(boundaryCases, compared / 10000) << "n " << n;
  }
}

TEST(SpectrumFft, ABlockOfZerosGivesBytesZeroThroughout) {
  std::vector<float> zeros(8192, 0.0f);
  for (int n : {2048, 4096}) {
    State st;
    for (auto path : {SpectrumFromBlock, SpectrumFromBlockRadix2}) {
      int bytes = path(&st.s, zeros.data(), 8192, FlagOf(n));
      ASSERT_EQ(bytes, n == 2048 ? 854 : 1706);
      for (int i = 0; i < bytes; ++i) ASSERT_EQ(st.s.fftoutdec[i], 0) << "n " << n << " point " << i;
    }
  }
}

// The centre frequency (bin 0) sits in the middle of the 854 points; a tone k bins of 93.75 Hz
// above it shows k/2 points to the right, at its level, truncated toward zero.
TEST(SpectrumFft, TonesLandAtTheirPositionAndLevelInTheNarrowSpectrum) {
  struct Case {
    int bin;  // of the 2048-point transform; negative below the centre
    double db;
    int position;
  };
  const Case cases[] = {
      {0, -40.0, 427},     // the centre
      {40, -60.0, 447},    // 3750 Hz above
      {-200, -85.0, 327},  // 18750 Hz below
      {852, -20.0, 853},   // the last point kept
      {-854, -100.0, 0},   // the first point kept
  };
  for (const Case& c : cases) {
    std::vector<float> v = ToneBlock(2048, c.bin, AmplitudeFor(c.db - 0.2, 2048));
    for (auto path : {SpectrumFromBlock, SpectrumFromBlockRadix2}) {
      State st;
      ASSERT_EQ(path(&st.s, v.data(), 8192, '0'), 854);
      int peak = 0;
      for (int i = 1; i < 854; ++i)
        if (st.s.fftoutdec[i] > st.s.fftoutdec[peak]) peak = i;
      EXPECT_EQ(peak, c.position) << "bin " << c.bin;
      // -0.2 dB below a whole dB truncates to that whole dB.
      EXPECT_EQ(st.s.fftoutdec[c.position], static_cast<int>(c.db) + 192) << "bin " << c.bin;
    }
  }
}

// Only the first N pairs are analysed: what follows them in the block does not change the bytes.
TEST(SpectrumFft, OnlyTheFirstNPairsOfTheBlockCount) {
  std::vector<float> v = ToneBlock(2048, 100, AmplitudeFor(-50.0, 2048));
  std::vector<float> w = v;
  for (size_t i = 2 * 2048; i < w.size(); ++i) w[i] = 1000.0f;
  State a, b;
  ASSERT_EQ(SpectrumFromBlock(&a.s, v.data(), 8192, '0'), 854);
  ASSERT_EQ(SpectrumFromBlock(&b.s, w.data(), 8192, '0'), 854);
  for (int i = 0; i < 854; ++i) ASSERT_EQ(a.s.fftoutdec[i], b.s.fftoutdec[i]) << i;
}

// A switch of Enable1600 between two blocks rebuilds window and twiddles for 4096 points first,
// and the spectrum has 1706 bytes; back again, 854.
// A block shorter than N pairs (its missing pairs count as zeros) gives the reference's bytes
// too, whether it ends in the first or the second half of the transform.
TEST(SpectrumFft, ShortBlocksAgreeWithTheRadix2Procedure) {
  std::mt19937 random(4711);
  std::normal_distribution<float> gauss(0.0f, 1e-3f);
  for (int n : {2048, 4096}) {
    for (int count : {2 * n - 2, 3 * n / 2, n + 2, n, n / 2 + 6, 200, 2}) {
      State fftw, radix2;
      std::vector<float> v(static_cast<size_t>(count));
      for (float& x : v) x = gauss(random);
      int a = SpectrumFromBlock(&fftw.s, v.data(), count, FlagOf(n));
      ASSERT_EQ(a, SpectrumFromBlockRadix2(&radix2.s, v.data(), count, FlagOf(n)));
      int differing = 0;
      for (int i = 0; i < a; ++i) {
        if (fftw.s.fftoutdec[i] == radix2.s.fftoutdec[i]) continue;
        ++differing;
        EXPECT_EQ(std::abs(fftw.s.fftoutdec[i] - radix2.s.fftoutdec[i]), 1) << "n " << n << " count " << count;
      }
      EXPECT_LE(differing, 1) << "n " << n << " count " << count;  // a byte boundary hit by rounding at most
    }
  }
}

TEST(SpectrumFft, SwitchingEnable1600RebuildsTheTablesForTheNewSize) {
  std::vector<float> v = ToneBlock(4096, 0, AmplitudeFor(-30.0, 4096));
  State st;
  ASSERT_EQ(SpectrumFromBlock(&st.s, v.data(), 8192, '0'), 854);
  EXPECT_EQ(st.s.rebuilds, 1u);
  EXPECT_EQ(st.s.size, 2048);
  ASSERT_EQ(SpectrumFromBlock(&st.s, v.data(), 8192, '0'), 854);
  EXPECT_EQ(st.s.rebuilds, 1u) << "the same size keeps its tables";
  ASSERT_EQ(SpectrumFromBlock(&st.s, v.data(), 8192, '1'), 1706);
  EXPECT_EQ(st.s.rebuilds, 2u);
  EXPECT_EQ(st.s.size, 4096);
  EXPECT_EQ(st.s.coeff[0], 0.0);
  for (int j : {1, 1000, 2047, 2048, 4095}) {
    double x = 2.0 * kPi * j / 4095;
    double expected = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    EXPECT_NEAR(st.s.coeff[j], expected, 1e-15) << j;
  }
  // The twiddles come from the rotation recurrence and stay on e^(-2 pi i k / N).
  EXPECT_EQ(st.s.co[0], 1.0);
  EXPECT_EQ(st.s.si[0], 0.0);
  for (int k : {1, 512, 1024, 2047}) {
    EXPECT_NEAR(st.s.co[k], std::cos(2.0 * kPi * k / 4096), 1e-12) << k;
    EXPECT_NEAR(st.s.si[k], -std::sin(2.0 * kPi * k / 4096), 1e-12) << k;
  }
  ASSERT_EQ(SpectrumFromBlockRadix2(&st.s, v.data(), 8192, '0'), 854);
  EXPECT_EQ(st.s.rebuilds, 3u);
  EXPECT_NEAR(st.s.co[1], std::cos(2.0 * kPi / 2048), 1e-15);
}

// In the 4096-point spectrum the centre bin itself is not among the points kept (341 + 2i never
// reaches 2048): a tone at the centre shows on the two points beside it, equally.
TEST(SpectrumFft, TheWideSpectrumShowsACentreToneOnThePointsBesideTheMiddle) {
  std::vector<float> v = ToneBlock(4096, 0, AmplitudeFor(-40.0, 4096));
  State st;
  ASSERT_EQ(SpectrumFromBlock(&st.s, v.data(), 8192, '1'), 1706);
  EXPECT_EQ(st.s.fftoutdec[853], st.s.fftoutdec[854]);  // bins -1 and +1
  EXPECT_GT(st.s.fftoutdec[853], st.s.fftoutdec[852] + 10);  // bin -3
  EXPECT_GT(st.s.fftoutdec[854], st.s.fftoutdec[855] + 10);  // bin +3
  // A tone on a kept bin, 2 bins above the centre, reads its level there.
  v = ToneBlock(4096, 1, AmplitudeFor(-40.2, 4096));
  ASSERT_EQ(SpectrumFromBlock(&st.s, v.data(), 8192, '1'), 1706);
  EXPECT_EQ(st.s.fftoutdec[854], 192 - 40);
}
