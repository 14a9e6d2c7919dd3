// The tuner's L network as the controller models it: the input reflection of a load through a setting, the load that explains a set of SWR readings, and the setting that matches a load.
//
// The model takes the banks at their nominal values (C in steps of 5 pF, L in steps of 50 nH,
// binary weighted, lossless, no strays). The real banks differ by their parts' tolerances and
// strays, so a setting the model predicts is a starting point that readings then refine.
#pragma once

#include <complex>
#include <vector>

// A setting of the network: mode 1 network CL (the C bank at the amplifier's side), 2 network
// LC (the C bank at the antenna's side); C and L 0..511.
struct TunerSetting {
  int mode = 1;
  int c = 0;
  int l = 0;
};
bool operator==(const TunerSetting& a, const TunerSetting& b);

// One reading: a setting and the magnitude of the reflection measured through it (from the
// SWR: (s - 1) / (s + 1)).
struct TunerReading {
  TunerSetting setting;
  double gamma = 0;
};

double GammaOfSwr(double swr);

// Impedance at the network's input with the load zl behind it, at angular frequency omega.
std::complex<double> ModelInputImpedance(const TunerSetting& s, std::complex<double> zl, double omega);
// Magnitude of the input reflection against 50 ohm.
double ModelGamma(const TunerSetting& s, std::complex<double> zl, double omega);

// Loads (ohms) that explain the readings, best first: at most `count`, distinct from one
// another. Each reading is weighed by its precision, which grows as the reflection falls.
std::vector<std::complex<double>> EstimateLoads(const std::vector<TunerReading>& readings, double omega, int count);
// The same from a previous estimate, searching only around it (cheap enough for every reading).
std::complex<double> RefineLoad(const std::vector<TunerReading>& readings, double omega, std::complex<double> start);

// The setting of the given mode whose modelled reflection for zl is lowest near the exact
// match of the network (values kept within 0..511); *gamma gets that reflection.
TunerSetting ModelMatch(std::complex<double> zl, double omega, int mode, double* gamma);

// The C (at a given L) and the L (at a given C) of a mode whose modelled reflection for zl is
// lowest.
int ModelBestC(std::complex<double> zl, double omega, int mode, int l);
int ModelBestL(std::complex<double> zl, double omega, int mode, int c);

// The settings that probe a load at angular frequency omega: the network nearly through
// (CL, C = L = 0), a shunt C of about 20 mS, a series L of about 50 ohm, and both.
std::vector<TunerSetting> ProbeSettings(double omega);
