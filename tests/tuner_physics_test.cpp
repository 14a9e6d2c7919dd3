// The simulated tuner and antennas: relay wiring against the controller's word, the L network against its design equations, antenna impedances, and the exhaustive best match.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>

#include "sim/amp_micro.h"
#include "sim/amp_physics.h"
#include "sim/tuner_physics.h"
#include "test_support.h"
#include "tuner/tune_value.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// Ideal parts with exact binary weights (lsbPf, lsbNh), no strays and no losses.
TunerComponents IdealParts(double lsbPf, double lsbNh) {
  TunerComponents p{};
  for (int i = 0; i < 9; ++i) {
    p.cBitPf[i] = lsbPf * (1 << i);
    p.lBitNh[i] = lsbNh * (1 << i);
  }
  p.coilQ = 1e12;
  p.capacitorQ = 1e12;
  p.strayPf = 0;
  p.residualNh = 0;
  return p;
}

double SwrOf(Complex z) { return SwrOfReflection(ReflectionOf(z)); }

}  // namespace

TEST(TunerPhysics, RelayWiringIsTheControllersWord) {
  TestWorks w;
  srand(7);
  for (int i = 0; i < 300; ++i) {
    int c = rand() % 512, l = rand() % 512, mode = 1 + rand() % 3;
    w->TuneVal = 0;
    SetC(w.get(), c);
    SetI(w.get(), l);
    SetMode(w.get(), mode);
    ASSERT_EQ(TuneWordOf(c, l, mode), w->TuneVal.load()) << c << " " << l << " " << mode;
  }
  struct Case {
    uint32_t word;
    TunerNetwork net;
  };
  for (Case c : {Case{0x00800000, TunerNetwork::CL}, Case{0x00040000, TunerNetwork::LC},
                 Case{0x00010000, TunerNetwork::Bypass}, Case{0x00850000, TunerNetwork::Bypass},
                 Case{0x00840000, TunerNetwork::CBothSides}, Case{0x0010D554, TunerNetwork::SeriesLOnly}})
    EXPECT_EQ(NetworkOfWord(c.word), c.net) << std::hex << c.word;
}

TEST(TunerPhysics, ComponentBanksAreBinaryWeighted) {
  const TunerComponents& p = DefaultTuner();
  double c0 = TunerCapacitance(0), l0 = TunerInductance(0);
  EXPECT_NEAR(c0, p.strayPf * 1e-12, 1e-18);
  EXPECT_NEAR(l0, p.residualNh * 1e-9, 1e-15);
  // A few pF and a few tens of nH for the lowest bits; every bit about twice the one below.
  EXPECT_GT(TunerCapacitance(1) - c0, 3e-12);
  EXPECT_LT(TunerCapacitance(1) - c0, 10e-12);
  EXPECT_GT(TunerInductance(1) - l0, 20e-9);
  EXPECT_LT(TunerInductance(1) - l0, 100e-9);
  for (int i = 1; i < 9; ++i) {
    double rc = (TunerCapacitance(1 << i) - c0) / (TunerCapacitance(1 << (i - 1)) - c0);
    double rl = (TunerInductance(1 << i) - l0) / (TunerInductance(1 << (i - 1)) - l0);
    EXPECT_NEAR(rc, 2.0, 0.15) << i;
    EXPECT_NEAR(rl, 2.0, 0.15) << i;
  }
  // A bank is the sum of its bits.
  EXPECT_NEAR(TunerCapacitance(0x155) - c0, (TunerCapacitance(1) + TunerCapacitance(4) + TunerCapacitance(16) +
                                             TunerCapacitance(64) + TunerCapacitance(256) - 5 * c0),
              1e-18);
}

TEST(TunerPhysics, NetworksMatchTheirDesignLoads) {
  // The textbook L network at 7 MHz: C at the amplifier's side (CL) lifts a low resistance to
  // 50 ohm, C at the antenna's side (LC) brings a high one down.
  const double f = 7e6, w = 2 * kPi * f;
  struct Case {
    const char* what;
    double rLoad;
    int mode;
    double lsbPf;
  };
  for (Case c : {Case{"CL, 12.5 ohm", 12.5, 1, 2.0}, Case{"LC, 200 ohm", 200.0, 2, 1.0}}) {
    double q = std::sqrt(std::max(c.rLoad, 50.0) / std::min(c.rLoad, 50.0) - 1);
    double xSeries = q * std::min(c.rLoad, 50.0);
    double xShunt = std::max(c.rLoad, 50.0) / q;
    double henry = xSeries / w, farad = 1 / (w * xShunt);
    TunerComponents parts = IdealParts(c.lsbPf, 10.0);
    int cv = static_cast<int>(std::lround(farad / (c.lsbPf * 1e-12)));
    int lv = static_cast<int>(std::lround(henry / 10e-9));
    ASSERT_LT(cv, 512) << c.what;
    ASSERT_LT(lv, 512) << c.what;
    uint32_t word = TuneWordOf(cv, lv, c.mode);
    EXPECT_LT(SwrOf(TunerInputImpedance(f, word, Complex(c.rLoad, 0), parts)), 1.02) << c.what;
    // The other arrangement cannot do it with the same parts.
    uint32_t other = TuneWordOf(cv, lv, 3 - c.mode);
    EXPECT_GT(SwrOf(TunerInputImpedance(f, other, Complex(c.rLoad, 0), parts)), 2.0) << c.what;
  }
  // Bypass hands the load through whatever C and L say.
  Complex load(17, -230);
  EXPECT_EQ(TunerInputImpedance(f, TuneWordOf(300, 200, 3), load), load);
  // The default setting (CL, C = L = 0) is nearly transparent on the low bands.
  EXPECT_LT(SwrOf(TunerInputImpedance(1.8e6, 0x00800000, Complex(50, 0))), 1.01);
  EXPECT_GT(SwrOf(TunerInputImpedance(28e6, 0x00800000, Complex(50, 0))), SwrOf(Complex(50, 0)));
}

TEST(TunerPhysics, AntennaImpedances) {
  AntennaKind kind;
  for (int k = 0; k < kAntennaKinds; ++k) {
    ASSERT_TRUE(AntennaKindFromName(AntennaKindName(static_cast<AntennaKind>(k)), &kind));
    EXPECT_EQ(static_cast<int>(kind), k);
  }
  EXPECT_FALSE(AntennaKindFromName("yagi", &kind));

  // A thin half-wave dipole is the textbook 73 + j42 ohm; cut 2.7 % shorter it is resonant.
  const double cut = 7.1e6;
  Antenna dipole{AntennaKind::Dipole, cut};
  Complex half = AntennaImpedance(dipole, cut * 0.5 / 0.4865);
  EXPECT_NEAR(half.real(), 75, 8);
  EXPECT_NEAR(half.imag(), 42, 15);
  Complex res = AntennaImpedance(dipole, cut);
  EXPECT_NEAR(res.imag(), 0, 3);
  EXPECT_NEAR(res.real(), 70, 6);
  EXPECT_LT(AntennaImpedance(dipole, cut * 0.97).imag(), -20);
  EXPECT_GT(AntennaImpedance(dipole, cut * 1.03).imag(), 20);
  // A whole-wave length is a high resistance.
  EXPECT_GT(AntennaImpedance(dipole, cut * 2.0).real(), 1500);

  for (double f : {1.85e6, 3.65e6, 7.1e6, 14.2e6, 21.2e6, 28.5e6}) {
    Complex dummy = AntennaImpedance(Antenna{AntennaKind::DummyLoad, 0}, f);
    Complex vertical = AntennaImpedance(Antenna{AntennaKind::ShortVertical, 0}, f);
    Complex wire = AntennaImpedance(Antenna{AntennaKind::LongWire, 0}, f);
    Complex doublet = AntennaImpedance(Antenna{AntennaKind::Doublet, 0}, f);
    EXPECT_LT(SwrOf(dummy), 1.05) << f;
    EXPECT_LT(vertical.real(), 30) << f;
    EXPECT_LT(vertical.imag(), -150) << f;
    EXPECT_GT(std::abs(wire), 300) << f;
    EXPECT_GT(SwrOf(doublet), 10) << f;
    // Cut for the band: the same antenna across its band moves, it does not follow the dial.
    Antenna perBand{AntennaKind::Dipole, 0};
    EXPECT_NE(AntennaImpedance(perBand, f), AntennaImpedance(perBand, f * 1.01)) << f;
  }
  EXPECT_DOUBLE_EQ(AmateurBandCentre(14.2e6), 14.175e6);
  EXPECT_DOUBLE_EQ(AmateurBandCentre(15.0e6), 14.175e6);
}

TEST(TunerPhysics, BestReachableIsTheLowestOfEveryWord) {
  const double f = 10.12e6;
  Complex load = AntennaImpedance(Antenna{AntennaKind::ShortVertical, 0}, f);
  BestMatch best = BestReachableSwr(f, load);
  // The fast search agrees with the network evaluated word by word.
  EXPECT_NEAR(SwrOf(TunerInputImpedance(f, best.word, load)), best.swr, 1e-9);
  double lowest = SwrOf(load);
  for (int mode : {1, 2})
    for (int l = 0; l < 512; ++l)
      for (int c = 0; c < 512; ++c) lowest = std::min(lowest, SwrOf(TunerInputImpedance(f, TuneWordOf(c, l, mode), load)));
  EXPECT_NEAR(best.swr, lowest, 1e-9);
  EXPECT_LT(best.swr, 1.2);
  // A load the tuner has no range for.
  BestMatch hopeless = BestReachableSwr(1.85e6, Complex(2, -3000));
  EXPECT_GT(hopeless.swr, 5);
  // Nothing beats a matched load left alone.
  EXPECT_NEAR(BestReachableSwr(3.6e6, Complex(50, 0)).swr, 1.0, 1e-9);
}

TEST(TunerPhysics, ModelFeedsTheAmplifierLoadHook) {
  auto model = std::make_shared<TunerAntennaModel>(Antenna{AntennaKind::Doublet, 0});
  AmpPhysics amp(60);
  amp.SetLoad(LoadHookOf(model));
  amp.SetDrive(5);
  AmpControls c;
  c.transmitting = true;
  c.bypass = true;
  c.freqHz = 14.2e6;
  BestMatch best = model->BestReachable(c.freqHz);
  c.tuneWord = best.word;
  EXPECT_NEAR(amp.Operate(c).swr, best.swr, 1e-9);
  c.tuneWord = 0x00800000;
  AmpOperatingPoint mismatched = amp.Operate(c);
  EXPECT_NEAR(mismatched.swr, model->Swr(c.freqHz, c.tuneWord), 1e-9);
  EXPECT_GT(mismatched.reflW, 1.0);
  // Another antenna selected at run time takes effect at once.
  model->SelectAntenna(Antenna{AntennaKind::DummyLoad, 0});
  EXPECT_LT(amp.Operate(c).swr, 1.1);
  EXPECT_EQ(model->Selected().kind, AntennaKind::DummyLoad);
}

TEST(TunerPhysics, SimulatedAmplifierTakesAnAntennaAtRunTime) {
  AmpMicroSim micro;
  micro.SetTimeScale(0);
  micro.SetDrive(5);
  micro.SetTransmitting(true);
  micro.SetRfFrequency(14.2e6);
  ASSERT_EQ(micro.SelectedOutput(), 1);
  Antenna antenna;
  EXPECT_FALSE(micro.AntennaOn(1, &antenna));
  EXPECT_NEAR(micro.Truth().op.swr, 1.0, 1e-9);  // no antenna: a 50 ohm termination
  micro.ConnectAntenna(1, Antenna{AntennaKind::Doublet, 0});
  AmpTruth doublet = micro.Truth();
  EXPECT_GT(doublet.op.swr, 10);
  EXPECT_GT(doublet.readings.adcRefl, 300);
  ASSERT_TRUE(micro.AntennaOn(1, &antenna));
  EXPECT_EQ(antenna.kind, AntennaKind::Doublet);
  micro.ConnectAntenna(1, Antenna{AntennaKind::DummyLoad, 0});
  EXPECT_LT(micro.Truth().op.swr, 1.1);
  micro.SetLoad(nullptr);  // a fixed load stands for every output
  EXPECT_NEAR(micro.Truth().op.swr, 1.0, 1e-9);
  micro.ConnectAntenna(1, Antenna{AntennaKind::ShortVertical, 0});
  EXPECT_GT(micro.Truth().op.swr, 10);
  // An antenna on another output changes nothing while output 1 is selected.
  double vertical = micro.Truth().op.swr;
  micro.ConnectAntenna(2, Antenna{AntennaKind::DummyLoad, 0});
  EXPECT_DOUBLE_EQ(micro.Truth().op.swr, vertical);
  micro.ConnectAntenna(4, Antenna{AntennaKind::DummyLoad, 0});  // no such output: ignored
  EXPECT_FALSE(micro.AntennaOn(4, &antenna));
  EXPECT_DOUBLE_EQ(micro.Truth().op.swr, vertical);
}
