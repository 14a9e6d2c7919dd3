// Physics of the amplifier's antenna tuner and of the antennas behind it: the L network of binary-weighted C and L banks, antenna impedances, reflection and the best match any tune word reaches.
#include "sim/tuner_physics.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>

namespace {

using Complex = std::complex<double>;

constexpr double kLightSpeed = 299792458.0;
constexpr double kEuler = 0.57721566490153286;
constexpr double kPi = std::numbers::pi;
constexpr double kZ0 = 50.0;

// The relay wiring of the tune word: word bit of each value bit 0..8, and the network relays.
constexpr int kCBit[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int kLBit[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};
constexpr uint32_t kRelayBypass = 1u << 16;
constexpr uint32_t kRelayCInput = 1u << 23;
constexpr uint32_t kRelayCOutput = 1u << 18;

int ValueOfWord(const int (&bits)[9], uint32_t word) {
  int value = 0;
  for (int i = 0; i < 9; ++i)
    if ((word >> bits[i]) & 1u) value |= 1 << i;
  return value;
}

uint32_t WordOfValue(const int (&bits)[9], int value) {
  uint32_t word = 0;
  for (int i = 0; i < 9; ++i)
    if ((value >> i) & 1) word |= 1u << bits[i];
  return word;
}

// Amateur bands from 160 m to 6 m: edges in Hz.
constexpr double kBands[][2] = {
    {1.8e6, 2.0e6},      {3.5e6, 3.8e6},   {5.3515e6, 5.3665e6}, {7.0e6, 7.2e6},   {10.1e6, 10.15e6}, {14.0e6, 14.35e6},
    {18.068e6, 18.168e6}, {21.0e6, 21.45e6}, {24.89e6, 24.99e6},   {28.0e6, 29.7e6}, {50.0e6, 54.0e6},
};

// How each kind is built: length as a fraction of the wavelength it is cut for (the total
// length of the centre-fed kinds, the height of the end-fed ones), conductor radius in metres
// and the loss resistance at the feed point (wire and ground losses, the radials or the
// counterpoise of the end-fed kinds).
struct AntennaBuild {
  double wavelengths;
  double radiusM;
  double lossOhm;
  bool endFed;
};
constexpr AntennaBuild kBuild[kAntennaKinds] = {
    {0, 0, 0, false},          // dummy load
    {0.4865, 0.001, 2.0, false},  // dipole
    {0.12, 0.015, 10.0, true},   // short vertical
    {1.35, 0.001, 25.0, true},   // long wire
    {0.72, 0.001, 3.0, false},   // doublet
};
constexpr double kDummyLeadNh = 5.0;
// The current wave on a thin wire runs a little slower than in free space (end effect): a
// half-wave dipole is 73 + j42 ohm and resonates about 2.7 % shorter.
constexpr double kWireVelocity = 0.973;

// Sine and cosine integrals Si(x) and Ci(x) for x > 0: power series up to 20, the asymptotic
// series of the auxiliary functions beyond.
void SineCosineIntegrals(double x, double* si, double* ci) {
  if (x <= 20) {
    double s = 0, c = 0;
    double term = x;  // (-1)^n x^(2n+1) / (2n+1)!
    for (int n = 0; n < 200; ++n) {
      s += term / (2 * n + 1);
      double next = -term * x / (2 * n + 2);  // (-1)^(n+1) x^(2n+2) / (2n+2)!
      c += next / (2 * n + 2);
      term = next * x / (2 * n + 3);
      if (std::fabs(term) < 1e-18 && std::fabs(next) < 1e-18) break;
    }
    *si = s;
    *ci = kEuler + std::log(x) + c;
    return;
  }
  // f(x) ~ (1/x) sum (-1)^n (2n)!/x^2n, g(x) ~ (1/x^2) sum (-1)^n (2n+1)!/x^2n, each summed
  // until its terms stop shrinking.
  double x2 = x * x;
  double f = 0, g = 0;
  double tf = 1, tg = 1;
  for (int n = 0; n < 40; ++n) {
    f += tf;
    g += tg;
    double nf = -tf * (2 * n + 1) * (2 * n + 2) / x2;
    double ng = -tg * (2 * n + 2) * (2 * n + 3) / x2;
    if (std::fabs(nf) >= std::fabs(tf) || std::fabs(ng) >= std::fabs(tg)) break;
    tf = nf;
    tg = ng;
  }
  f /= x;
  g /= x2;
  *si = kPi / 2 - f * std::cos(x) - g * std::sin(x);
  *ci = f * std::sin(x) - g * std::cos(x);
}

// Radiation resistance of a thin centre-fed wire of electrical length kl (free-space wave
// number times total length), referred to the current maximum.
double LoopRadiationResistance(double kl) {
  double si1, ci1, si2, ci2;
  SineCosineIntegrals(kl, &si1, &ci1);
  SineCosineIntegrals(2 * kl, &si2, &ci2);
  return 60 * (kEuler + std::log(kl) - ci1 + 0.5 * std::sin(kl) * (si2 - 2 * si1) +
               0.5 * std::cos(kl) * (kEuler + std::log(kl / 2) + ci2 - 2 * ci1));
}

// Feed-point impedance of a centre-fed wire of total length lengthM: each half is an open line
// of the wire's mean characteristic impedance whose attenuation stands for the radiation, so
// that the impedance is the radiation resistance at a quarter-wave half, falls with the square
// of the length for short wires and rises to Z0^2/R at a whole wave.
Complex CentreFedImpedance(double lengthM, double radiusM, double freqHz) {
  double k = 2 * kPi * freqHz / kLightSpeed;
  double half = lengthM / 2;
  double z0 = 120 * (std::log(lengthM / radiusM) - 1);
  double alphaH = LoopRadiationResistance(k * lengthM) / z0;
  Complex gh(alphaH, k / kWireVelocity * half);
  return z0 * std::cosh(gh) / std::sinh(gh);
}

}  // namespace

const char* AntennaKindName(AntennaKind kind) {
  switch (kind) {
    case AntennaKind::DummyLoad: return "dummy";
    case AntennaKind::Dipole: return "dipole";
    case AntennaKind::ShortVertical: return "vertical";
    case AntennaKind::LongWire: return "longwire";
    case AntennaKind::Doublet: return "doublet";
  }
  return "dummy";
}

bool AntennaKindFromName(const char* name, AntennaKind* kind) {
  if (name == nullptr) return false;
  for (int i = 0; i < kAntennaKinds; ++i) {
    auto k = static_cast<AntennaKind>(i);
    if (strcmp(name, AntennaKindName(k)) == 0) {
      *kind = k;
      return true;
    }
  }
  return false;
}

std::string AntennaText(const Antenna& antenna) {
  std::string text = AntennaKindName(antenna.kind);
  if (antenna.cutHz > 0) {
    text += ' ';
    text += std::to_string(std::llround(antenna.cutHz));
  }
  return text;
}

double AmateurBandCentre(double freqHz) {
  double best = 0, bestDistance = std::numeric_limits<double>::infinity();
  for (const auto& band : kBands) {
    double distance = freqHz < band[0] ? band[0] - freqHz : freqHz > band[1] ? freqHz - band[1] : 0;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = (band[0] + band[1]) / 2;
    }
  }
  return best;
}

Complex AntennaImpedance(const Antenna& antenna, double freqHz) {
  int kind = static_cast<int>(antenna.kind);
  if (kind < 0 || kind >= kAntennaKinds) kind = 0;
  if (antenna.kind == AntennaKind::DummyLoad) return Complex(50.0, 2 * kPi * freqHz * kDummyLeadNh * 1e-9);
  const AntennaBuild& b = kBuild[kind];
  double cut = antenna.cutHz > 0 ? antenna.cutHz : AmateurBandCentre(freqHz);
  double lengthM = b.wavelengths * kLightSpeed / cut;
  // An end-fed wire over its ground is half of the centre-fed wire twice as long.
  Complex z = b.endFed ? CentreFedImpedance(2 * lengthM, b.radiusM, freqHz) / 2.0
                       : CentreFedImpedance(lengthM, b.radiusM, freqHz);
  return z + b.lossOhm;
}

const TunerComponents& DefaultTuner() {
  static const TunerComponents parts = [] {
    TunerComponents p{};
    constexpr double cTolerance[9] = {1.04, 0.97, 1.02, 0.98, 1.03, 0.99, 1.01, 0.98, 1.02};
    constexpr double lTolerance[9] = {0.96, 1.03, 0.98, 1.02, 0.97, 1.01, 1.02, 0.99, 1.01};
    for (int i = 0; i < 9; ++i) {
      p.cBitPf[i] = 5.0 * (1 << i) * cTolerance[i];
      p.lBitNh[i] = 50.0 * (1 << i) * lTolerance[i];
    }
    p.coilQ = 110;
    p.capacitorQ = 1000;
    p.strayPf = 6;
    p.residualNh = 20;
    return p;
  }();
  return parts;
}

TunerNetwork NetworkOfWord(uint32_t word) {
  if (word & kRelayBypass) return TunerNetwork::Bypass;
  bool in = (word & kRelayCInput) != 0, out = (word & kRelayCOutput) != 0;
  if (in && out) return TunerNetwork::CBothSides;
  if (in) return TunerNetwork::CL;
  if (out) return TunerNetwork::LC;
  return TunerNetwork::SeriesLOnly;
}

double TunerCapacitance(int c, const TunerComponents& parts) {
  double pf = parts.strayPf;
  for (int i = 0; i < 9; ++i)
    if ((c >> i) & 1) pf += parts.cBitPf[i];
  return pf * 1e-12;
}

double TunerInductance(int l, const TunerComponents& parts) {
  double nh = parts.residualNh;
  for (int i = 0; i < 9; ++i)
    if ((l >> i) & 1) nh += parts.lBitNh[i];
  return nh * 1e-9;
}

namespace {

// Series impedance of the L bank and shunt admittance of the C bank, losses included.
Complex CoilImpedance(double omega, double henry, double q) {
  double x = omega * henry;
  return Complex(x / q, x);
}
Complex CapacitorAdmittance(double omega, double farad, double q) {
  double b = omega * farad;
  return Complex(b / q, b);
}

}  // namespace

Complex TunerInputImpedance(double freqHz, uint32_t word, Complex load, const TunerComponents& parts) {
  TunerNetwork net = NetworkOfWord(word);
  if (net == TunerNetwork::Bypass) return load;
  double omega = 2 * kPi * freqHz;
  Complex zl = CoilImpedance(omega, TunerInductance(ValueOfWord(kLBit, word), parts), parts.coilQ);
  Complex yc = CapacitorAdmittance(omega, TunerCapacitance(ValueOfWord(kCBit, word), parts), parts.capacitorQ);
  switch (net) {
    case TunerNetwork::CL: return 1.0 / (yc + 1.0 / (zl + load));
    case TunerNetwork::LC: return zl + 1.0 / (yc + 1.0 / load);
    case TunerNetwork::CBothSides: return 1.0 / (yc + 1.0 / load);
    case TunerNetwork::SeriesLOnly: return zl + load;
    case TunerNetwork::Bypass: break;
  }
  return load;
}

Complex ReflectionOf(Complex impedance) { return (impedance - kZ0) / (impedance + kZ0); }

double SwrOfReflection(Complex gamma) {
  double g = std::abs(gamma);
  if (!(g < 1)) return std::numeric_limits<double>::infinity();
  return (1 + g) / (1 - g);
}

uint32_t TuneWordOf(int c, int l, int mode) {
  uint32_t word = WordOfValue(kCBit, c & 0x1FF) | WordOfValue(kLBit, l & 0x1FF);
  switch (mode) {
    case 1: return word | kRelayCInput;
    case 2: return word | kRelayCOutput;
    default: return word | kRelayBypass;
  }
}

BestMatch BestReachableSwr(double freqHz, Complex load, const TunerComponents& parts) {
  double omega = 2 * kPi * freqHz;
  // |gamma|^2 of an input admittance y: |1 - Z0 y|^2 / |1 + Z0 y|^2.
  auto reflection2 = [](Complex y) { return std::norm(1.0 - kZ0 * y) / std::norm(1.0 + kZ0 * y); };
  Complex zl[512], yc[512];
  for (int v = 0; v < 512; ++v) {
    zl[v] = CoilImpedance(omega, TunerInductance(v, parts), parts.coilQ);
    yc[v] = CapacitorAdmittance(omega, TunerCapacitance(v, parts), parts.capacitorQ);
  }
  double best2 = std::norm(ReflectionOf(load));
  uint32_t bestWord = TuneWordOf(0, 0, 3);
  // CL: y = yc[c] + 1 / (zl[l] + load).
  for (int l = 0; l < 512; ++l) {
    Complex y1 = 1.0 / (zl[l] + load);
    for (int c = 0; c < 512; ++c) {
      double r2 = reflection2(yc[c] + y1);
      if (r2 < best2) {
        best2 = r2;
        bestWord = TuneWordOf(c, l, 1);
      }
    }
  }
  // LC: z = zl[l] + 1 / (yc[c] + 1 / load).
  Complex yload = 1.0 / load;
  for (int c = 0; c < 512; ++c) {
    Complex z2 = 1.0 / (yc[c] + yload);
    for (int l = 0; l < 512; ++l) {
      double r2 = std::norm(ReflectionOf(zl[l] + z2));
      if (r2 < best2) {
        best2 = r2;
        bestWord = TuneWordOf(c, l, 2);
      }
    }
  }
  double g = std::sqrt(best2);
  return BestMatch{bestWord, g < 1 ? (1 + g) / (1 - g) : std::numeric_limits<double>::infinity()};
}

TunerAntennaModel::TunerAntennaModel(Antenna antenna, const TunerComponents& parts)
    : antenna_(antenna), parts_(parts) {}

void TunerAntennaModel::SelectAntenna(const Antenna& antenna) {
  std::lock_guard<std::mutex> lock(mutex_);
  antenna_ = antenna;
  cachedHz_ = -1;
}

Antenna TunerAntennaModel::Selected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return antenna_;
}

Complex TunerAntennaModel::LoadAt(double freqHz) {
  if (freqHz != cachedHz_) {
    cachedLoad_ = AntennaImpedance(antenna_, freqHz);
    cachedHz_ = freqHz;
  }
  return cachedLoad_;
}

Complex TunerAntennaModel::Reflection(double freqHz, uint32_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReflectionOf(TunerInputImpedance(freqHz, word, LoadAt(freqHz), parts_));
}

double TunerAntennaModel::Swr(double freqHz, uint32_t word) { return SwrOfReflection(Reflection(freqHz, word)); }

BestMatch TunerAntennaModel::BestReachable(double freqHz) {
  Complex load;
  TunerComponents parts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    load = LoadAt(freqHz);
    parts = parts_;
  }
  return BestReachableSwr(freqHz, load, parts);
}

std::function<std::complex<double>(double, uint32_t)> LoadHookOf(std::shared_ptr<TunerAntennaModel> model) {
  return [model](double freqHz, uint32_t word) { return model->Reflection(freqHz, word); };
}
