// Automatic tuning's estimate search, chosen by AutoTuneTipo '2' for the complete tune key: the load estimated from a few readings of the network, its match taken straight from the network's model, then refined by readings.
//
// The link gives about 33 status replies a second and a reading near the match costs two of
// them, so the time of a tuning is its number of readings. The written search reads over a
// hundred settings of a fixed pattern; this one reads first the setting the tuner holds (after a
// frequency change, the tune the memory recalled: when it is the stored one and still good, the
// tuning ends there), then up to four probes that see the load through known parts of the
// network. The load that best explains the readings, by the model of tuner_model.h, gives the
// network's match at once; each reading near it refines the load and the match (at most three
// jumps), the other network's match is read as well when the model gives it a chance, and a
// compass search with small steps around the best setting read polishes what the model's
// nominal parts could not place exactly. Where the banks' steps are coarse the good settings lie
// across the compass's directions: the next L with the C the model moves to there (and the next
// C with its L) is read, and followed by another polish when it reads about as well. A result
// still above 1.2 tries the other network; when the readings allowed a second load its match is
// tried as well; a result above SWR 1.5 goes on with the recovery stage, when it is enabled,
// and one that stays above 1.5 is stored with the SWR warning. Every setting is read once.
#include "tuner/auto_tune_estimate.h"

#include <algorithm>
#include <complex>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "platform/log.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "tuner/auto_tune.h"
#include "tuner/auto_tune_lock.h"
#include "tuner/auto_tune_recovery.h"
#include "tuner/auto_tune_steps.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"
#include "tuner/tuner_model.h"

namespace {

using Complex = std::complex<double>;

constexpr float kEmptySwr = 999.0f;
constexpr int kMaxValue = 511;
constexpr int kMaxJumps = 3;
constexpr int kValleyRounds = 3;
// A reading across the valley this close to the polish's end (in reflection) is followed.
constexpr double kValleyFollow = 1.1;
// With no stop target set, the search ends at once below this SWR; above it the polish goes on.
constexpr float kGoodEnough = 1.05f;
// A recalled tune that still reads at most this is kept without a search.
constexpr float kRecallGood = 1.5f;
// The other network's match is read as well when the model's reflection for it is below this.
constexpr double kOtherMatchBelow = 0.35;
// A polish that ends above this tries the other network.
constexpr float kPolishOtherAbove = 1.2f;
// A result above this goes on with the recovery stage.
constexpr float kRecoveryAbove = 1.5f;

enum class Phase { Probe, Jump, Polish, Valley };

// A compass search around the best setting: the eight neighbours C +- s, L +- t and the
// diagonals; a better one becomes the base and its direction is tried again twice as far; eight
// that are no better halve both steps, and at steps of 1 the search is done.
constexpr int kDirections = 8;
constexpr int kDirC[kDirections] = {1, -1, 0, 0, 1, -1, 1, -1};
constexpr int kDirL[kDirections] = {0, 0, 1, -1, 1, -1, -1, 1};

struct Compass {
  TunerSetting base;
  bool baseKnown = true;  // the base has been read
  double baseGamma = 1;
  int stepC = 2, stepL = 2;
  int dir = 0;
  int fails = 0;
  bool done = false;
};

struct Search {
  double omega = 0;
  Phase phase = Phase::Probe;
  std::vector<TunerReading> readings;
  std::unordered_map<uint32_t, double> seen;  // setting -> its reflection
  std::vector<TunerSetting> probes;
  size_t nextProbe = 0;
  Complex load;
  std::vector<Complex> alternatives;
  int jumps = 0;
  Compass compass;
  TunerSetting pending;
  TunerSetting candidate;  // the compass's neighbour being read
  bool first = true;
  bool otherNetworkTried = false;
  bool otherMatchRead = false;
  std::vector<TunerSetting> valley;  // settings across the polish's directions still to read
  size_t valleyFrom = 0;             // the first reading across the valley
  int valleyRounds = 0;
  int startReadings = 0;
};

Search g_search;

uint32_t KeyOf(const TunerSetting& s) {
  return static_cast<uint32_t>(s.mode) << 18 | static_cast<uint32_t>(s.c) << 9 | static_cast<uint32_t>(s.l);
}

bool Seen(const TunerSetting& s) { return g_search.seen.count(KeyOf(s)) != 0; }

TunerSetting SettingOfWord(uint32_t word) {
  int mode = DecodeModoFromTuneval(word);
  return TunerSetting{mode == 2 ? 2 : 1, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word)};
}

void Send(Works* w, const TunerSetting& s) {
  g_search.pending = s;
  SetMode(w, s.mode);
  SetTuneCL(w, s.c, s.l);
}

// The setting of the two networks the model gives the lowest reflection for the load.
TunerSetting MatchOf(Complex load, double omega) {
  double g1 = 1, g2 = 1;
  TunerSetting cl = ModelMatch(load, omega, 1, &g1);
  TunerSetting lc = ModelMatch(load, omega, 2, &g2);
  return g1 <= g2 ? cl : lc;
}

void End(Works* w) {
  LogProgress("------------ END TUNE ESTIMATE (%d readings) SWR %05.2f\n",
              w->tuneReadings.load() - g_search.startReadings, static_cast<double>(miglioretuneParam.swr));
  TuneEndLocked(w);
  if (TuneRecoveryEnabled() && w->TuneNoPower.load() == 0 && miglioretuneParam.swr > kRecoveryAbove) {
    w->autoTuneStep = kTuneRecoveryStart;
    TuneRecoveryStep(w);
    return;
  }
  EscAutoTuneLocked(w, 1);
}

// A compass search from a setting read, with its first steps: wider far from a match, where
// the model placed the setting less well.
void StartPolishAt(const TunerSetting& at, double gamma) {
  Search& s = g_search;
  s.phase = Phase::Polish;
  s.compass = Compass{};
  s.compass.base = at;
  s.compass.baseGamma = gamma;
  int step = gamma > 0.2 ? 8 : gamma > 0.1 ? 4 : 2;
  s.compass.stepC = std::max(1, std::min(step, at.c / 4 + 1));
  s.compass.stepL = std::max(1, std::min(step, at.l / 4 + 1));
}

// A compass search from the best setting read (of the network given, else of both).
void StartPolish(int mode = 0) {
  const TunerReading* best = nullptr;
  for (const TunerReading& r : g_search.readings)
    if ((mode == 0 || r.setting.mode == mode) && (best == nullptr || r.gamma < best->gamma)) best = &r;
  if (best != nullptr) {
    StartPolishAt(best->setting, best->gamma);
  } else {
    StartPolishAt(g_search.pending, 1);
  }
}

// Feeds the reflection of the compass's candidate (or of a seen one) into the compass.
void Feed(Compass& c, double gamma) {
  if (!c.baseKnown) {
    c.baseKnown = true;
    c.baseGamma = gamma;
    return;
  }
  if (gamma < c.baseGamma) {
    c.base = g_search.candidate;
    c.baseGamma = gamma;
    c.fails = 0;
    if (kDirC[c.dir] != 0) c.stepC = std::min(64, 2 * c.stepC);
    if (kDirL[c.dir] != 0) c.stepL = std::min(64, 2 * c.stepL);
    return;
  }
  c.dir = (c.dir + 1) % kDirections;
  if (++c.fails < kDirections) return;
  c.fails = 0;
  if (c.stepC == 1 && c.stepL == 1) {
    c.done = true;
    return;
  }
  c.stepC = std::max(1, c.stepC / 2);
  c.stepL = std::max(1, c.stepL / 2);
}

// The compass's next setting to read; false when it is done.
bool NextPolish(TunerSetting* out) {
  Compass& c = g_search.compass;
  if (!c.baseKnown) {
    *out = c.base;
    return true;
  }
  while (!c.done) {
    TunerSetting n = c.base;
    n.c = std::clamp(n.c + kDirC[c.dir] * c.stepC, 0, kMaxValue);
    n.l = std::clamp(n.l + kDirL[c.dir] * c.stepL, 0, kMaxValue);
    g_search.candidate = n;
    auto it = g_search.seen.find(KeyOf(n));
    if (n == c.base) {
      Feed(c, c.baseGamma);
    } else if (it != g_search.seen.end()) {
      Feed(c, it->second);
    } else {
      *out = n;
      return true;
    }
  }
  return false;
}

// The best reading taken across the valley since it was planned.
const TunerReading* BestValleyReading() {
  const TunerReading* best = nullptr;
  for (size_t i = g_search.valleyFrom; i < g_search.readings.size(); ++i) {
    const TunerReading& r = g_search.readings[i];
    if (best == nullptr || r.gamma < best->gamma) best = &r;
  }
  return best;
}

// Where the banks' steps are coarse (L at the top of the range, a load of high Q), the settings
// that match run across the compass's directions: from the polish's end, the next L up and down
// with the C the model moves to there, and the next C with the model's L. The model's shift is
// taken, not its value, which its nominal parts place less well.
void PlanValley() {
  Search& s = g_search;
  const TunerSetting b = s.compass.base;
  s.valley.clear();
  s.valleyFrom = s.readings.size();
  const int bestC = ModelBestC(s.load, s.omega, b.mode, b.l);
  const int bestL = ModelBestL(s.load, s.omega, b.mode, b.c);
  for (int d : {1, -1}) {
    if (b.l + d >= 0 && b.l + d <= kMaxValue) {
      int c = std::clamp(b.c + ModelBestC(s.load, s.omega, b.mode, b.l + d) - bestC, 0, kMaxValue);
      TunerSetting t{b.mode, c, b.l + d};
      if (!Seen(t)) s.valley.push_back(t);
    }
    if (b.c + d >= 0 && b.c + d <= kMaxValue) {
      int l = std::clamp(b.l + ModelBestL(s.load, s.omega, b.mode, b.c + d) - bestL, 0, kMaxValue);
      TunerSetting t{b.mode, b.c + d, l};
      if (!Seen(t) && !(t == TunerSetting{b.mode, b.c + d, b.l})) s.valley.push_back(t);
    }
  }
}

// The next setting after the reading just taken; false when the search is over.
bool NextSetting(TunerSetting* out) {
  Search& s = g_search;
  if (s.phase == Phase::Probe) {
    while (s.nextProbe < s.probes.size()) {
      const TunerSetting& p = s.probes[s.nextProbe++];
      if (!Seen(p)) {
        *out = p;
        return true;
      }
    }
    std::vector<Complex> loads = EstimateLoads(s.readings, s.omega, 2);
    if (!loads.empty()) {
      s.load = loads[0];
      s.alternatives.assign(loads.begin() + 1, loads.end());
      LogProgress("------------ TUNE ESTIMATE: load %.1f %+.1fj ohm\n", s.load.real(), s.load.imag());
    }
    s.phase = Phase::Jump;
    s.jumps = 0;
    TunerSetting match = MatchOf(s.load, s.omega);
    if (!loads.empty() && !Seen(match)) {
      ++s.jumps;
      *out = match;
      return true;
    }
  } else if (s.phase == Phase::Jump && s.jumps < kMaxJumps) {
    s.load = RefineLoad(s.readings, s.omega, s.load);
    TunerSetting match = MatchOf(s.load, s.omega);
    if (!Seen(match)) {
      ++s.jumps;
      *out = match;
      return true;
    }
  }
  // The other network's match too, when the model gives it a fair chance: at the edge of a
  // bank's range the better network of the model may not be the better one of the tuner.
  if (s.phase == Phase::Jump && !s.otherMatchRead) {
    s.otherMatchRead = true;
    double gamma = 1;
    TunerSetting other = ModelMatch(s.load, s.omega, MatchOf(s.load, s.omega).mode == 1 ? 2 : 1, &gamma);
    if (gamma < kOtherMatchBelow && !Seen(other)) {
      *out = other;
      return true;
    }
  }
  if (s.phase != Phase::Polish && s.phase != Phase::Valley) StartPolish();
  for (;;) {
    if (s.phase == Phase::Valley) {
      if (!s.valley.empty()) {
        *out = s.valley.back();
        s.valley.pop_back();
        return true;
      }
      // A setting across the valley read about as well as the polish's end, or better: the
      // valley goes on there, a new polish from it.
      const TunerReading* across = BestValleyReading();
      if (across != nullptr && across->gamma < s.compass.baseGamma * kValleyFollow) {
        StartPolishAt(across->setting, across->gamma);
        continue;
      }
      s.phase = Phase::Polish;
      s.compass.done = true;
    }
    if (NextPolish(out)) return true;
    if (s.valleyRounds >= kValleyRounds) break;
    ++s.valleyRounds;
    PlanValley();
    if (s.valley.empty()) break;
    s.phase = Phase::Valley;
  }
  // Still above 1.2: the polish may have ended in a dip of the other network's neighbour, or
  // the best lies in the other network, where the model's jumps read worse; a polish there.
  if (!s.otherNetworkTried && miglioretuneParam.swr > kPolishOtherAbove) {
    s.otherNetworkTried = true;
    const int other = s.compass.base.mode == 1 ? 2 : 1;
    double gamma = 1;
    TunerSetting match = ModelMatch(s.load, s.omega, other, &gamma);
    StartPolish(other);
    if (!Seen(match) && gamma < 0.5) {
      s.compass.base = match;
      s.compass.baseKnown = false;
    }
    if (NextPolish(out)) return true;
  }
  // A poor result, and the readings allowed another load: its match and a polish around it.
  if (!s.alternatives.empty() && miglioretuneParam.swr > kRecoveryAbove) {
    s.load = s.alternatives.front();
    s.alternatives.erase(s.alternatives.begin());
    s.phase = Phase::Jump;
    s.jumps = 1;
    TunerSetting match = MatchOf(s.load, s.omega);
    if (!Seen(match)) {
      *out = match;
      return true;
    }
    StartPolish();
    return NextPolish(out);
  }
  return false;
}

// The recalled tune: the setting the tuner holds is the one the memory has for the frequency.
bool HoldsStoredTune(Works* w) {
  int idx = AtuIdxSearch(w->freqHz.load(), nullptr, nullptr, nullptr, nullptr);
  TabAtuSlot slot = LoadTuneValFromTabRam(w, idx, w->antenna.load());
  if (slot.valid == 0) return false;
  TunerSetting held = SettingOfWord(w->TuneVal.load());
  return held == TunerSetting{slot.mode == 2 ? 2 : 1, slot.C, slot.L} && DecodeModoFromTuneval(w->TuneVal.load()) == slot.mode;
}

bool GoodEnough(Works* w, float swr) {
  if (w->SWRescAutoTune.load() > 1.0f) return TuneTargetMet(w, swr);
  return swr > 0.01f && swr <= kGoodEnough;
}

void Read(Works* w) {
  Search& s = g_search;
  TakeTuneReading(w);
  RecordTuneReading();
  const float swr = tuneParam.swr;
  bool hit = GoodEnough(w, swr);
  if (s.first && !hit && swr > 0.01f && swr <= kRecallGood && HoldsStoredTune(w)) {
    LogProgress("------------ TUNE ESTIMATE: the stored tune reads %05.2f, kept\n", static_cast<double>(swr));
    hit = true;
  }
  if (s.first) w->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeWaitingForTune));
  s.first = false;
  if (hit) LogProgress("e-ESC AUTO TUNE TARGET FOUND! %05.2f FOUND!\n", static_cast<double>(swr));
  if (FinishTuneReading(w, hit) != TuneOutcome::Continue) return;
  // A reading without forward power tells nothing of the load.
  double gamma = swr > 0 ? GammaOfSwr(swr) : 1.0;
  s.seen[KeyOf(s.pending)] = gamma;
  if (swr > 0) s.readings.push_back(TunerReading{s.pending, gamma});
  if (s.phase == Phase::Polish) Feed(s.compass, gamma);
  TunerSetting next;
  if (w->tuneReadings.load() - s.startReadings >= kTuneEstimateMaxReadings || !NextSetting(&next)) {
    End(w);
    return;
  }
  Send(w, next);
}

void Begin(Works* w) {
  Search& s = g_search;
  s = Search{};
  s.omega = 2 * std::numbers::pi * std::max(1, w->freqHz.load());
  s.probes = ProbeSettings(s.omega);
  // The first reading is of the setting the tuner holds; a word without a network (never set)
  // becomes the same C and L in network CL, so that what it reads can be stored and recalled.
  const int mode = DecodeModoFromTuneval(w->TuneVal.load());
  if (mode != 1 && mode != 2) SetMode(w, 1);
  s.pending = SettingOfWord(w->TuneVal.load());
  s.startReadings = w->tuneReadings.load();
  tuneParam = TuneRecord{kEmptySwr, 0, 0, 0, 0};
  miglioretuneParam = tuneParam;
  for (TuneRecord& r : vTuneParam) r = tuneParam;
  w->TuneCount = 0;
  LogProgress("--------------------  start auto tune estimate\n");
}

}  // namespace

bool EstimateSearchChosen(Works* w) {
  return w->setup != nullptr && w->setup->AutoTuneTipo.load() == kTuneTipoEstimate;
}

bool EstimateSearchRuns(Works* w) {
  int step = w->autoTuneStep.load();
  return step >= kTuneEstimateStart && step <= kTuneEstimateRead;
}

void TuneEstimateStep(Works* w) {
  switch (w->autoTuneStep.load()) {
    case kTuneEstimateStart:
      Begin(w);
      w->autoTuneStep = kTuneEstimateWaitTx;
      break;
    case kTuneEstimateWaitTx:
      // As the written searches wait, but one reading with input power is enough: a reading of
      // the ramping carrier still reads the load, and one without power is not used.
      WaitTune1(w);
      if (w->autoTuneStep.load() == kTuneEstimateWaitDrive) w->TuneCount = 1;
      break;
    case kTuneEstimateRead:
      Read(w);
      break;
    default:
      break;
  }
}
