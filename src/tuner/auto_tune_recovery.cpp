// Automatic tuning's recovery stage: when the search ends above its stop target, a pattern search over both networks and the whole C and L range, from the best settings seen, one reading per status reply.
//
// The search before it scans L only up to 256, walks at most 20 L around its coarse points and
// ends a C walk at the first worse reading, so a load whose match lies between the coarse points
// or above L 256 is left badly matched. The recovery runs a compass search: from a base setting
// it tries the eight neighbours C +- s, L +- t and the four diagonals (each axis with its own
// step, a quarter of the value to start with), moves to the first one that reads better and
// tries the same direction again with that axis's step doubled, so that the long, narrow valley
// of a high-Q load is followed in a few readings; when all eight read no better both steps halve,
// down to single units, and the search is done. It does this from several starts in turn (see
// PlanStarts), then from the best settings it has seen. Every setting is read once; a setting
// seen before is taken from memory without a reading. A change that would move more relays than
// the search ever moves is made in two: the network and C, then L.
#include "tuner/auto_tune_recovery.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <unordered_map>
#include <vector>

#include "record/works.h"
#include "platform/log.h"
#include "tuner/auto_tune.h"
#include "tuner/auto_tune_lock.h"
#include "tuner/auto_tune_steps.h"
#include "tuner/tune_value.h"

namespace {

constexpr int kMaxValue = 511;
constexpr int kMaxStep = 128;
// Relays one change of the tune value may move: as many as the coarse scan moves when it changes
// network (C 511 and L 256 of one network to C 0 and L 0 of the other).
constexpr int kMaxRelayChange = 12;
constexpr int kRestarts = 3;           // restarts from the best settings seen, after the planned starts
constexpr float kNoReading = 1000.0f;  // what a reading without forward power is worth
constexpr float kEmptySwr = 999.0f;

// A setting of the network: mode 1 network CL, 2 network LC.
struct Setting {
  int mode = 1;
  int c = 0;
  int l = 0;
};

bool operator==(const Setting& a, const Setting& b) { return a.mode == b.mode && a.c == b.c && a.l == b.l; }

uint32_t KeyOf(const Setting& s) {
  return static_cast<uint32_t>(s.mode) << 18 | static_cast<uint32_t>(s.c) << 9 | static_cast<uint32_t>(s.l);
}

float Worth(float swr) { return swr > 0 ? swr : kNoReading; }

struct Start {
  Setting at;
  int stepC;
  int stepL;
};

// One compass search.
struct Compass {
  bool active = false;
  bool baseKnown = false;  // the base has been read
  Setting base;
  float baseSwr = kNoReading;
  Setting candidate;
  int stepC = 1;
  int stepL = 1;
  int dir = 0;    // index into the directions
  int fails = 0;  // directions in a row that read no better
};

struct Recovery {
  std::atomic<bool> enabled{true};
  bool complete = false;
  std::unordered_map<uint32_t, float> seen;  // setting -> the worth of its reading
  std::vector<Start> starts;
  size_t nextStart = 0;
  int restarts = 0;
  std::vector<uint32_t> centres;  // settings a search has started from
  Compass search;
  Setting pending;  // the setting sent, whose reading comes next
  bool detour = false;  // pending is a step on the way to the next setting, not a candidate
  TuneRecoveryStats stats;
};

Recovery g_recovery;

int Clamp(int v) { return std::clamp(v, 0, kMaxValue); }

// The directions a compass search tries, in order: along C, along L, then the diagonals.
constexpr int kDirections = 8;
constexpr int kDirC[kDirections] = {1, -1, 0, 0, 1, -1, 1, -1};
constexpr int kDirL[kDirections] = {0, 0, 1, -1, 1, -1, -1, 1};

Setting Neighbour(const Compass& s) {
  Setting n = s.base;
  n.c = Clamp(n.c + kDirC[s.dir] * s.stepC);
  n.l = Clamp(n.l + kDirL[s.dir] * s.stepL);
  return n;
}

// The worth of the candidate (or of the base, while it is unknown) moves the search on.
void Feed(Compass& s, float worth) {
  if (!s.baseKnown) {
    s.baseKnown = true;
    s.baseSwr = worth;
    return;
  }
  if (worth < s.baseSwr) {
    s.base = s.candidate;
    s.baseSwr = worth;
    s.fails = 0;
    // A move that pays is tried again twice as far, so that a long valley is followed quickly.
    if (kDirC[s.dir] != 0) s.stepC = std::min(kMaxStep, 2 * s.stepC);
    if (kDirL[s.dir] != 0) s.stepL = std::min(kMaxStep, 2 * s.stepL);
    return;
  }
  s.dir = (s.dir + 1) % kDirections;
  if (++s.fails < kDirections) return;
  s.fails = 0;
  if (s.stepC == 1 && s.stepL == 1) {
    s.active = false;
    return;
  }
  s.stepC = std::max(1, s.stepC / 2);
  s.stepL = std::max(1, s.stepL / 2);
}

bool IsCentre(const Setting& s) {
  return std::find(g_recovery.centres.begin(), g_recovery.centres.end(), KeyOf(s)) != g_recovery.centres.end();
}

void Begin(const Start& start) {
  Compass& s = g_recovery.search;
  s = Compass{};
  s.active = true;
  s.base = start.at;
  s.stepC = std::max(1, start.stepC);
  s.stepL = std::max(1, start.stepL);
  auto it = g_recovery.seen.find(KeyOf(start.at));
  if (it != g_recovery.seen.end()) {
    s.baseKnown = true;
    s.baseSwr = it->second;
  }
  g_recovery.centres.push_back(KeyOf(start.at));
  LogProgress("------------ TUNE RECOVERY START %c L%4d C%4d steps L%d C%d\n", start.at.mode == 1 ? 'B' : 'A',
              start.at.l, start.at.c, s.stepL, s.stepC);
}

// The best setting seen that no search has started from yet (of equal ones the lowest key, so
// that the choice does not depend on the map's order).
bool BestUnusedSeen(Setting* out) {
  float best = kNoReading;
  uint32_t bestKey = 0;
  bool found = false;
  for (const auto& [key, worth] : g_recovery.seen) {
    Setting s{static_cast<int>(key >> 18), static_cast<int>((key >> 9) & 0x1FF), static_cast<int>(key & 0x1FF)};
    if ((worth < best || (found && worth == best && key < bestKey)) && !IsCentre(s)) {
      best = worth;
      bestKey = key;
      *out = s;
      found = true;
    }
  }
  return found;
}

// Starts the next search: the planned starts, then restarts from the best settings seen.
bool BeginNext() {
  while (g_recovery.nextStart < g_recovery.starts.size()) {
    const Start& start = g_recovery.starts[g_recovery.nextStart++];
    if (IsCentre(start.at)) continue;
    Begin(start);
    return true;
  }
  Setting s;
  if (g_recovery.restarts >= kRestarts || !BestUnusedSeen(&s)) return false;
  ++g_recovery.restarts;
  Begin(Start{s, std::max(2, s.c / 8), std::max(2, s.l / 8)});
  return true;
}

// The next setting to read; false when every search is done.
bool NextSetting(Setting* out) {
  for (;;) {
    Compass& s = g_recovery.search;
    if (!s.active && !BeginNext()) return false;
    if (!s.baseKnown) {
      *out = s.base;
      return true;
    }
    s.candidate = Neighbour(s);
    if (s.candidate == s.base) {
      Feed(s, s.baseSwr);
      continue;
    }
    auto it = g_recovery.seen.find(KeyOf(s.candidate));
    if (it != g_recovery.seen.end()) {
      Feed(s, it->second);
      continue;
    }
    *out = s.candidate;
    return true;
  }
}

bool SettingOfWord(uint32_t word, Setting* out) {
  int mode = DecodeModoFromTuneval(word);
  if (mode != 1 && mode != 2) return false;
  *out = Setting{mode, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word)};
  return true;
}

// The setting of a reading; false for an empty record or a word without a network.
bool SettingOfRecord(const TuneRecord& r, Setting* out) { return r.swr < kEmptySwr && SettingOfWord(r.word, out); }

void AddStart(const Setting& s, int stepC, int stepL) { g_recovery.starts.push_back(Start{s, stepC, stepL}); }

// The upper half of the L range, which the coarse scan does not reach, from a C.
void AddUpperLStart(int mode, int c) { AddStart(Setting{mode, c, 384}, std::max(1, c / 2), 64); }

// The starts: the best so far; after a complete search the other network's best coarse point
// and, for each network, the upper half of the L range from the C that did best at L 256; after
// a fine search, which leaves no table, the same C and L in the other network and the upper half
// of the L range from the best C in both networks.
void PlanStarts() {
  g_recovery.starts.clear();
  Setting best;
  if (!SettingOfRecord(miglioretuneParam, &best)) return;
  AddStart(best, best.c / 4, best.l / 4);
  const int otherMode = best.mode == 1 ? 2 : 1;
  if (!g_recovery.complete) {
    AddStart(Setting{otherMode, best.c, best.l}, std::max(1, best.c / 2), std::max(1, best.l / 2));
    AddUpperLStart(best.mode, best.c);
    AddUpperLStart(otherMode, best.c);
    return;
  }
  const TuneRecord* other = nullptr;
  Setting s;
  for (int k = 0; k < kTuneCoarseRows; ++k) {
    const TuneRecord& r = TUNEtableL[k];
    if (!SettingOfRecord(r, &s) || s.mode != otherMode) continue;
    if (other == nullptr || r.swr < other->swr) other = &r;
  }
  if (other != nullptr && SettingOfRecord(*other, &s)) AddStart(s, s.c / 4, s.l / 4);
  for (int k = 0; k < kTuneCoarseRows; ++k) {
    if (SettingOfRecord(TUNEtableL[k], &s) && s.l == 256) AddUpperLStart(s.mode, s.c);
  }
}

// Relays that move between two settings: one per value bit that differs, two for a change of
// network (one relay opens, another closes).
int RelaysBetween(const Setting& a, const Setting& b) {
  return std::popcount(static_cast<unsigned>(a.c ^ b.c)) + std::popcount(static_cast<unsigned>(a.l ^ b.l)) +
         (a.mode != b.mode ? 2 : 0);
}

void Send(Works* w, const Setting& s) {
  g_recovery.pending = s;
  SetMode(w, s.mode);
  SetTuneCL(w, s.c, s.l);
}

// A setting that moves more relays from the one the tuner holds than the search ever does is
// reached in two changes: the network and C first, then L.
bool NeedsDetour(Works* w, const Setting& next, Setting* via) {
  Setting now;
  if (!SettingOfWord(w->TuneVal.load(), &now) || RelaysBetween(now, next) <= kMaxRelayChange) return false;
  *via = Setting{next.mode, next.c, now.l};
  return true;
}

void NoteReadings(Works* w) {
  g_recovery.stats.readings = w->tuneReadings.load() - g_recovery.stats.searchReadings;
  g_recovery.stats.cycles = cnttune.load();
}

void End(Works* w) {
  NoteReadings(w);
  LogProgress("------------ END TUNE RECOVERY (%d readings)\n", g_recovery.stats.readings);
  TuneEndLocked(w);
  EscAutoTuneLocked(w, 1);
}

// Chooses and sends the next setting, or ends the tuning when the searches or the readings are
// spent: the stage's own bound, or the cycle limit of the phase, which it stays within.
void Advance(Works* w) {
  Setting next;
  if (w->tuneReadings.load() - g_recovery.stats.searchReadings >= kTuneRecoveryMaxReadings ||
      cnttune.load() >= TuneCycleLimit(w) || !NextSetting(&next)) {
    End(w);
    return;
  }
  Setting via;
  g_recovery.detour = NeedsDetour(w, next, &via);
  Send(w, g_recovery.detour ? via : next);
  w->autoTuneStep = kTuneRecoveryRead;
}

}  // namespace

void SetTuneRecoveryEnabled(bool on) { g_recovery.enabled = on; }
bool TuneRecoveryEnabled() { return g_recovery.enabled.load(); }

void NoteTuneSearchKind(int complete) {
  g_recovery.complete = complete != 0;
  g_recovery.stats = TuneRecoveryStats{};
}

bool TuneRecoveryWanted(Works* w) {
  return g_recovery.enabled.load() && w->TuneNoPower.load() == 0 && !TuneTargetMet(w, miglioretuneParam.swr);
}

void TuneRecoveryStep(Works* w) {
  if (w->autoTuneStep.load() == kTuneRecoveryStart) {
    Recovery& r = g_recovery;
    r.stats.ran = true;
    r.stats.searchReadings = w->tuneReadings.load();
    r.stats.searchBestSwr = miglioretuneParam.swr;
    r.stats.searchBestWord = miglioretuneParam.word;
    r.seen.clear();
    r.centres.clear();
    r.nextStart = 0;
    r.restarts = 0;
    r.search = Compass{};
    Setting best;
    if (miglioretuneParam.swr < kEmptySwr && SettingOfWord(miglioretuneParam.word, &best))
      r.seen[KeyOf(best)] = Worth(miglioretuneParam.swr);
    PlanStarts();
    LogProgress("------------ START TUNE RECOVERY: SWR %05.2f, %zu starts\n",
                static_cast<double>(miglioretuneParam.swr), r.starts.size());
    Advance(w);
    return;
  }
  TakeTuneReading(w);
  RecordTuneReading();
  NoteReadings(w);
  if (FinishTuneReading(w, FineTuneTargetHit(w)) != TuneOutcome::Continue) return;
  float worth = Worth(tuneParam.swr);
  g_recovery.seen[KeyOf(g_recovery.pending)] = worth;
  if (!g_recovery.detour) Feed(g_recovery.search, worth);
  Advance(w);
}

TuneRecoveryStats LastTuneRecovery() {
  TuneGuard lock(g_tuneMutex);
  return g_recovery.stats;
}
