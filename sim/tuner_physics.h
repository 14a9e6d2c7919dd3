// Physics of the amplifier's antenna tuner and of the antennas behind it: the L network of binary-weighted C and L banks, antenna impedances, reflection and the best match any tune word reaches.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The antennas the simulated board can have at its output.
enum class AntennaKind {
  DummyLoad,      // a 50 ohm load with a little lead inductance
  Dipole,         // a centre-fed half-wave dipole, resonant where it is cut for
  ShortVertical,  // a vertical of 0.12 wavelength over a few radials
  LongWire,       // an end-fed wire of 1.35 wavelength against a counterpoise
  Doublet,        // a centre-fed doublet of 0.72 wavelength, far from resonance
};
constexpr int kAntennaKinds = 5;

// Short names of the kinds ("dummy", "dipole", "vertical", "longwire", "doublet") and the kind of
// a name; false for an unknown name.
const char* AntennaKindName(AntennaKind kind);
bool AntennaKindFromName(const char* name, AntennaKind* kind);

// One antenna. Its dimensions are fractions of the wavelength at cutHz; with cutHz 0 the antenna
// is the one of its kind cut for the centre of the amateur band nearest to the frequency (an
// antenna farm with one antenna of the kind per band), so that within a band the impedance
// moves as a real antenna's does.
struct Antenna {
  AntennaKind kind = AntennaKind::DummyLoad;
  double cutHz = 0;
};

// "dipole", or "longwire 7100000" for an antenna cut for one frequency (Hz).
std::string AntennaText(const Antenna& antenna);

// Centre of the amateur band (160 m to 6 m) that holds freqHz or lies nearest to it.
double AmateurBandCentre(double freqHz);

// Feed-point impedance of the antenna at freqHz, ohms.
std::complex<double> AntennaImpedance(const Antenna& antenna, double freqHz);

// Component values of the tuner: the nine C bits and the nine L bits as built (nominal
// binary weights times each part's tolerance), the coils' quality factor, the capacitors'
// quality factor, the stray capacitance of the C bank with every relay open and the residual
// inductance of the L bank with every coil shorted.
struct TunerComponents {
  double cBitPf[9];
  double lBitNh[9];
  double coilQ;
  double capacitorQ;
  double strayPf;
  double residualNh;
};
// The tuner of the simulated amplifier: 5 pF and 50 nH lowest bits, 2.56 nF and 25.6 uH in all.
const TunerComponents& DefaultTuner();

// How the relays of a tune word connect the network between the amplifier (input) and the
// antenna (output). Bit 16 routes around the network. Otherwise bit 23 connects the shunt C
// bank at the input and bit 18 at the output, the L bank always being in series; both bits put
// the C bank on both nodes, which shorts the coils, and neither leaves the C bank unconnected.
enum class TunerNetwork { Bypass, CL, LC, CBothSides, SeriesLOnly };
TunerNetwork NetworkOfWord(uint32_t word);

// Capacitance (F) of a C value and inductance (H) of an L value 0..511, strays included.
double TunerCapacitance(int c, const TunerComponents& parts = DefaultTuner());
double TunerInductance(int l, const TunerComponents& parts = DefaultTuner());

// Impedance seen by the amplifier through the network set by word, with load at its output.
std::complex<double> TunerInputImpedance(double freqHz, uint32_t word, std::complex<double> load,
                                         const TunerComponents& parts = DefaultTuner());

// Reflection coefficient of an impedance against 50 ohm, and the SWR of a reflection coefficient
// (infinity for total reflection).
std::complex<double> ReflectionOf(std::complex<double> impedance);
double SwrOfReflection(std::complex<double> gamma);

// Tune word of a C, an L and a network (1 CL, 2 LC, 3 bypass), laid out as the controller does.
uint32_t TuneWordOf(int c, int l, int mode);

// The best match any tune word of the three networks the controller sets (CL, LC and bypass)
// gives with load at freqHz, found by trying every word.
struct BestMatch {
  uint32_t word = 0;
  double swr = 0;
};
BestMatch BestReachableSwr(double freqHz, std::complex<double> load, const TunerComponents& parts = DefaultTuner());

// The tuner with an antenna behind it, as the simulated amplifier's output sees it. The antenna
// can be changed at any time from any thread.
class TunerAntennaModel {
 public:
  explicit TunerAntennaModel(Antenna antenna = Antenna{}, const TunerComponents& parts = DefaultTuner());

  void SelectAntenna(const Antenna& antenna);
  Antenna Selected() const;

  // Reflection coefficient at the amplifier's output for an RF frequency and a tune word.
  std::complex<double> Reflection(double freqHz, uint32_t word);
  double Swr(double freqHz, uint32_t word);
  // The best match any word gives with the selected antenna at freqHz.
  BestMatch BestReachable(double freqHz);

 private:
  std::complex<double> LoadAt(double freqHz);  // with mutex_ held

  mutable std::mutex mutex_;
  Antenna antenna_;
  TunerComponents parts_;
  double cachedHz_ = -1;
  std::complex<double> cachedLoad_;
};

// The model as the amplifier physics' load hook: (frequency, tune word) -> reflection
// coefficient. The function keeps the model alive.
std::function<std::complex<double>(double, uint32_t)> LoadHookOf(std::shared_ptr<TunerAntennaModel> model);
