// The tuner's L network as the controller models it: the input reflection of a load through a setting, the load that explains a set of SWR readings, and the setting that matches a load.
#include "tuner/tuner_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using Complex = std::complex<double>;

constexpr double kZ0 = 50.0;
constexpr double kCStepF = 5e-12;   // capacitance of C value 1
constexpr double kLStepH = 50e-9;   // inductance of L value 1
constexpr int kMaxValue = 511;
constexpr double kMaxGamma = 0.995;  // loads are kept inside the chart's edge
constexpr double kGammaFloor = 0.05;  // below it readings are no more precise

int Clamp(int v) { return std::clamp(v, 0, kMaxValue); }

Complex LoadOfGamma(Complex g) { return kZ0 * (1.0 + g) / (1.0 - g); }
Complex GammaOfLoad(Complex z) { return (z - kZ0) / (z + kZ0); }

double Cost(const std::vector<TunerReading>& readings, double omega, Complex g) {
  Complex z = LoadOfGamma(g);
  double sum = 0;
  for (const TunerReading& r : readings) {
    double d = (ModelGamma(r.setting, z, omega) - r.gamma) / (r.gamma + kGammaFloor);
    sum += d * d;
  }
  return sum;
}

// A pattern search in the plane of the load's reflection from g, with the step halving down to
// 1e-4 whenever no neighbour is better.
Complex Refine(const std::vector<TunerReading>& readings, double omega, Complex g, double step) {
  double best = Cost(readings, omega, g);
  const Complex dirs[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int guard = 0; guard < 400 && step > 1e-4; ++guard) {
    bool moved = false;
    for (const Complex& d : dirs) {
      Complex n = g + step * d;
      if (std::abs(n) > kMaxGamma) continue;
      double cost = Cost(readings, omega, n);
      if (cost < best) {
        best = cost;
        g = n;
        moved = true;
        break;
      }
    }
    if (!moved) step /= 2;
  }
  return g;
}

}  // namespace

bool operator==(const TunerSetting& a, const TunerSetting& b) { return a.mode == b.mode && a.c == b.c && a.l == b.l; }

double GammaOfSwr(double swr) { return swr > 1 ? (swr - 1) / (swr + 1) : 0; }

Complex ModelInputImpedance(const TunerSetting& s, Complex zl, double omega) {
  Complex zL(0, omega * kLStepH * s.l);
  Complex yC(0, omega * kCStepF * s.c);
  if (s.mode == 2) return zL + 1.0 / (yC + 1.0 / zl);
  return 1.0 / (yC + 1.0 / (zL + zl));
}

double ModelGamma(const TunerSetting& s, Complex zl, double omega) {
  return std::abs(GammaOfLoad(ModelInputImpedance(s, zl, omega)));
}

std::vector<Complex> EstimateLoads(const std::vector<TunerReading>& readings, double omega, int count) {
  struct Point {
    double cost;
    Complex g;
  };
  std::vector<Point> grid;
  constexpr int kRings = 50, kSpokes = 90;
  for (int i = 0; i < kRings; ++i) {
    double rho = 0.01 + 0.02 * i;
    for (int k = 0; k < kSpokes; ++k) {
      Complex g = std::polar(rho, 2 * std::numbers::pi * k / kSpokes);
      grid.push_back(Point{Cost(readings, omega, g), g});
    }
  }
  std::sort(grid.begin(), grid.end(), [](const Point& a, const Point& b) { return a.cost < b.cost; });
  std::vector<Complex> starts, found;
  for (const Point& p : grid) {
    if (static_cast<int>(found.size()) >= count) break;
    bool near = std::any_of(starts.begin(), starts.end(), [&](Complex s) { return std::abs(s - p.g) < 0.2; });
    if (near) continue;
    starts.push_back(p.g);
    Complex g = Refine(readings, omega, p.g, 0.01);
    bool same = std::any_of(found.begin(), found.end(), [&](Complex f) { return std::abs(GammaOfLoad(f) - g) < 0.05; });
    if (!same) found.push_back(LoadOfGamma(g));
  }
  return found;
}

Complex RefineLoad(const std::vector<TunerReading>& readings, double omega, Complex start) {
  return LoadOfGamma(Refine(readings, omega, GammaOfLoad(start), 0.004));
}

TunerSetting ModelMatch(Complex zl, double omega, int mode, double* gamma) {
  // The exact match of the lossless network, in reactance X of the series L and susceptance B
  // of the shunt C; a load the network cannot match gets the nearest values it has.
  double x = 0, b = 0;
  if (mode == 2) {
    Complex y = 1.0 / zl;
    double g = y.real();
    double t = g > 0 && g < 1 / kZ0 ? std::sqrt(g / kZ0 - g * g) : 0;
    b = t - y.imag();
    x = g > 0 ? kZ0 * t / g : 0;
  } else {
    double r = zl.real();
    double s = r > 0 && r < kZ0 ? std::sqrt(r * (kZ0 - r)) : 0;
    x = s - zl.imag();
    b = r > 0 ? s / (kZ0 * r) : 0;
  }
  TunerSetting centre{mode, Clamp(static_cast<int>(std::lround(std::max(0.0, b) / omega / kCStepF))),
                      Clamp(static_cast<int>(std::lround(std::max(0.0, x) / omega / kLStepH)))};
  TunerSetting best = centre;
  double bestGamma = ModelGamma(centre, zl, omega);
  for (int dc = -3; dc <= 3; ++dc) {
    for (int dl = -3; dl <= 3; ++dl) {
      TunerSetting s{mode, Clamp(centre.c + dc), Clamp(centre.l + dl)};
      double gm = ModelGamma(s, zl, omega);
      if (gm < bestGamma) {
        bestGamma = gm;
        best = s;
      }
    }
  }
  if (gamma != nullptr) *gamma = bestGamma;
  return best;
}

int ModelBestC(Complex zl, double omega, int mode, int l) {
  int best = 0;
  double bestGamma = 2;
  for (int c = 0; c <= kMaxValue; ++c) {
    double g = ModelGamma(TunerSetting{mode, c, l}, zl, omega);
    if (g < bestGamma) {
      bestGamma = g;
      best = c;
    }
  }
  return best;
}

int ModelBestL(Complex zl, double omega, int mode, int c) {
  int best = 0;
  double bestGamma = 2;
  for (int l = 0; l <= kMaxValue; ++l) {
    double g = ModelGamma(TunerSetting{mode, c, l}, zl, omega);
    if (g < bestGamma) {
      bestGamma = g;
      best = l;
    }
  }
  return best;
}

std::vector<TunerSetting> ProbeSettings(double omega) {
  int c = std::clamp(static_cast<int>(std::lround(1 / (omega * kZ0) / kCStepF)), 1, kMaxValue);
  int l = std::clamp(static_cast<int>(std::lround(kZ0 / omega / kLStepH)), 1, kMaxValue);
  return {TunerSetting{1, 0, 0}, TunerSetting{1, c, 0}, TunerSetting{2, 0, l}, TunerSetting{1, c, l}};
}
