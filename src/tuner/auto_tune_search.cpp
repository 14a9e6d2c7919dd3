// Automatic tuning's search: the states of the coarse scan, the fine walks and the fine search over the tuner's C and L, their evaluators and the tables of readings.
#include "tuner/auto_tune.h"

#include <algorithm>
#include <cstdio>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/thresholds.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "tuner/auto_tune_estimate.h"
#include "tuner/auto_tune_lock.h"
#include "tuner/auto_tune_recovery.h"
#include "tuner/auto_tune_steps.h"
#include "tuner/tune_value.h"
#include "tuner/tuning_states.h"

// Runs the antenna tuning search as a state machine: each TuneTask call takes g_tuneMutex and does
// one step chosen by autoTuneStep. A reading state measures the present C and L, updates the best
// record, and sets the next C and L only if the tuning goes on. The complete search scans both
// networks coarsely, walks around the best rows of TUNEtableL and then runs into the fine search,
// which can also start alone. miglioretuneParam carries the best result between stages, and
// TuneEndLocked copies it back into Works. The records and tables here are shared, so they are
// touched with the mutex held.
TuneRecord tuneParam;
TuneRecord miglioretuneParam;
TuneRecord starttuneParam;
// Index 0 is the newest reading and index 1 the one before; the fine search compares these two to
// see whether the SWR got worse.
TuneRecord vTuneParam[kTuneHistory];
// The first kTuneCoarseRows rows hold the best coarse reading per network and lowest set bit of L.
// Row kTuneCoarseRows + k holds the fine walk's result for coarse row k.
TuneRecord TUNEtableL[kTuneTableRows];
std::atomic<int32_t> cnttune{0};
// Indexed by AutoTuneMaxCicli, in the same order as the labels in SWRTimeout: index 0 pairs 600
// cycles with "25sec". Change both arrays together.
const int32_t SWRTimeoutCICLI[kTuneCycleLimits] = {600, 400, 300, 200, 100};
const char SWRTimeout[kTuneCycleLimits][6] = {"25sec", "20sec", "15sec", "10sec", "5sec"};

namespace {

// Marks a record without a reading. It is high enough that an ordinary reading replaces it, and
// TuneEndLocked takes a best at this value to mean there is nothing to apply.
constexpr float kEmptySwr = 999.0f;
constexpr int kInputPowerCount = 75;  // raw input-power reading that counts as drive present
constexpr int kInputPowerPolls = 30;

const TuneRecord kEmptyRecord{kEmptySwr, 0, 0, 0, 0};

TuneRecord CurrentMeasurement(Works* w) {
  return TuneRecord{w->swr.load(), w->pwrFwd.load(), w->TuneL.load(), w->TuneC.load(), w->TuneVal.load()};
}

const char* NetworkMark(uint32_t word) {
  if (word & kTuneModeCL) return " B ";
  if (word & kTuneModeLC) return " A ";
  return "";
}

int CycleLimit(Works* w) { return TuneCycleLimit(w); }

// TuneC is stored along with the SetC call because the next reading takes its C from TuneC; if the
// two differed, an SWR would be recorded against the wrong setting.
void SetCValue(Works* w, int c) {
  w->TuneC = c;
  SetC(w, c);
}

void SetLValue(Works* w, int l) {
  w->TuneL = l;
  SetI(w, l);
}

void SetCLValues(Works* w, int c, int l) { SetTuneCL(w, c, l); }

// TuneL, TuneC and TuneVal from the best reading.
void ApplyBest(Works* w) {
  w->TuneL = miglioretuneParam.L;
  w->TuneC = miglioretuneParam.C;
  w->TuneVal = miglioretuneParam.word;
}

}  // namespace

int TuneCycleLimit(Works* w) {
  // The stored index is clamped, so a setting of -1 gives 600 cycles and one of 9 gives 100
  // instead of reading outside the table.
  int idx = std::clamp<int>(w->AutoTuneMaxCicli.load(), 0, kTuneCycleLimits - 1);
  return SWRTimeoutCICLI[idx];
}

void SetTuneCL(Works* w, int c, int l) {
  SetCValue(w, c);
  SetLValue(w, l);
}

// Copies the present measurement and setting into tuneParam and counts it against the cycle limit.
// It leaves the best, the history and the table alone; each caller decides which of those the
// reading goes into.
void TakeTuneReading(Works* w) {
  bool alarm = (w->ampState1.load() & 2) != 0;
  float swr = w->swr.load();
  if (alarm) {
    // With the alarm bit set the measured SWR is replaced by 100, so this setting loses to any
    // normal reading and cannot meet an ordinary target.
    swr = 100.0f;
    w->tuneState = 2;
    ++w->tuneAlarms;
  }
  tuneParam = TuneRecord{swr, w->pwrFwd.load(), w->TuneL.load(), w->TuneC.load(), w->TuneVal.load()};
  LogProgress("%d-%d) Err %sSWR %05.2f FWD %05.2f L %04d C %04d T %08x %s\n", cnttune.load(), w->autoTuneStep.load(),
              alarm ? "1 " : "0 ", static_cast<double>(tuneParam.swr), static_cast<double>(tuneParam.fwd), tuneParam.L,
              tuneParam.C, tuneParam.word, NetworkMark(tuneParam.word));
  ++cnttune;
  ++w->tuneReadings;
}

// A target above 1.0 must be undercut: with 1.5, a reading of 1.49 meets it and 1.50 does not.
// With a target of 1.0 or less the fixed limit of 1.1 applies instead.
bool TuneTargetMet(Works* w, float swr) {
  float target = w->SWRescAutoTune.load();
  if (target > 1.0f) return swr > 0.01f && swr < target;
  return swr <= 1.1f;
}

bool FineTuneTargetHit(Works* w) {
  float target = w->SWRescAutoTune.load();
  float swr = tuneParam.swr;
  if (!TuneTargetMet(w, swr)) return false;
  if (target > 1.0f) {
    LogProgress("x-ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND!\n", static_cast<double>(swr),
                static_cast<double>(target));
  } else {
    LogProgress("y-ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND!\n", static_cast<double>(swr),
                static_cast<double>(target));
  }
  return true;
}

// On a hit the best is applied before the tuning is ended, so the ending finds the best setting in
// Works. The stop check runs in both cases, but a hit outranks its result. Callers move C and L
// only on Continue, so a finished or stopped tuning keeps its setting.
TuneOutcome FinishTuneReading(Works* w, bool hit) {
  if (hit) {
    TuneEndLocked(w);
    EscAutoTuneLocked(w, 1);
  }
  bool stopped = VerifyStopLocked(w);
  if (hit) return TuneOutcome::Hit;
  return stopped ? TuneOutcome::Stopped : TuneOutcome::Continue;
}

void RecordTuneReading() {
  // Zero is not taken as a measurement. The strict comparison keeps the earlier of two equal
  // readings.
  if (tuneParam.swr > 0 && tuneParam.swr < miglioretuneParam.swr) {
    miglioretuneParam = tuneParam;
    LogProgress("Migliore: SWR %05.2f (L%i C%i) \n", static_cast<double>(miglioretuneParam.swr), miglioretuneParam.L,
                miglioretuneParam.C);
  }
  // Shifts from the oldest end, so that no entry is overwritten before it has been copied.
  for (int i = kTuneHistory - 1; i > 0; --i) vTuneParam[i] = vTuneParam[i - 1];
  vTuneParam[0] = tuneParam;
}

namespace {

using Outcome = TuneOutcome;

void TakeReading(Works* w) { TakeTuneReading(w); }
bool FineTargetHit(Works* w) { return FineTuneTargetHit(w); }
Outcome Finish(Works* w, bool hit) { return FinishTuneReading(w, hit); }
void CtrlNuovoTuneLocked() { RecordTuneReading(); }

// The row is the position of the lowest set bit of L, plus 9 for the CL network: L 4 goes to row 2
// with LC and to row 11 with CL. L 0 shares row 0 with L 1. A row keeps its lowest SWR over all
// values of C, so sorting later ranks different L values instead of neighbouring C values.
void TuneTableSearchLLocked() {
  int row = 0;
  if (tuneParam.L != 0) {
    int bits = tuneParam.L & 0x1FF;
    // An L with no bit in the low nine would make the loop below run on without finding one.
    if (bits == 0) return;
    while (((bits >> row) & 1) == 0) ++row;
  }
  if (tuneParam.word & kTuneModeCL) row += 9;
  if (tuneParam.swr > 0 && tuneParam.swr < TUNEtableL[row].swr) {
    TUNEtableL[row] = tuneParam;
    LogProgress("Insert TuneTable Course %i: SWR %05.2f (L%i C%i)\n", row, static_cast<double>(tuneParam.swr),
                tuneParam.L, tuneParam.C);
  }
}

Outcome TuneStepLocked(Works* w) {
  TakeReading(w);
  CtrlNuovoTuneLocked();
  TuneTableSearchLLocked();
  float target = w->SWRescAutoTune.load();
  LogProgress("SWResc  %05.2f SWR[1] %05.2f SWR[0] %05.2f\n", static_cast<double>(target),
              static_cast<double>(vTuneParam[1].swr), static_cast<double>(vTuneParam[0].swr));
  // Unlike TuneTargetMet there is no 1.1 fallback here: with a target of 0 no reading counts as a
  // hit, and the coarse scan goes through all its combinations unless it is stopped.
  bool hit = tuneParam.swr > 0.01f && tuneParam.swr < target;
  if (hit) {
    LogProgress("ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND -> %05.2f!\n", static_cast<double>(tuneParam.swr),
                static_cast<double>(target), static_cast<double>(miglioretuneParam.swr));
  }
  return Finish(w, hit);
}

// Updates the best but not the history, since the walks around a coarse point run for a fixed
// number of steps and do not look at the trend.
Outcome TuneStepCompleteLocked(Works* w) {
  TakeReading(w);
  if (tuneParam.swr > 0 && tuneParam.swr < miglioretuneParam.swr) {
    miglioretuneParam = tuneParam;
    LogProgress("MIGLIORE:SWR %05.2f L %04d C %04d\n", static_cast<double>(tuneParam.swr), tuneParam.L, tuneParam.C);
  }
  return Finish(w, FineTargetHit(w));
}

// Also shifts the reading into the history, which FineCWalk needs for comparing it with the
// previous one.
Outcome TuneStepCompleteFineLocked(Works* w) {
  TakeReading(w);
  CtrlNuovoTuneLocked();
  return Finish(w, FineTargetHit(w));
}

void ClrLocked() {
  LogProgress("TUNE CLEAR\n");
  tuneParam = kEmptyRecord;
  miglioretuneParam = kEmptyRecord;
  for (TuneRecord& r : vTuneParam) r = kEmptyRecord;
  for (TuneRecord& r : TUNEtableL) r = kEmptyRecord;
}

// Makes the present setting both the best so far and the start that the fine search returns to.
// TUNEtableL is left alone because the walks after the first still need its coarse rows.
void ClrFastLocked(Works* w) {
  LogProgress("TUNE CLEAR\n");
  for (TuneRecord& r : vTuneParam) r = kEmptyRecord;
  tuneParam = CurrentMeasurement(w);
  miglioretuneParam = tuneParam;
  starttuneParam = tuneParam;
  LogProgress("START : SWRstart %05.2f \n", static_cast<double>(tuneParam.swr));
}

// Bubble sort by ascending SWR; a row moves only past a strictly lower one, so equal rows keep
// their order. With pairs, coarse row k moves together with fine row 18 + k, sorted by the latter.
void SortRows(bool byFineResult) {
  LogProgress(" ---------------------- SORT TABLE:\n");
  int base = byFineResult ? kTuneCoarseRows : 0;
  for (int pass = 0; pass < kTuneCoarseRows - 1; ++pass) {
    bool swapped = false;
    for (int i = 0; i < kTuneCoarseRows - 1 - pass; ++i) {
      if (TUNEtableL[base + i].swr > TUNEtableL[base + i + 1].swr) {
        std::swap(TUNEtableL[base + i], TUNEtableL[base + i + 1]);
        if (byFineResult) std::swap(TUNEtableL[i], TUNEtableL[i + 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
}

void StampaLocked() {
  LogProgress(" ---------------------- \n");
  for (int k = 0; k < kTuneCoarseRows; ++k) {
    const TuneRecord& c = TUNEtableL[k];
    const TuneRecord& f = TUNEtableL[kTuneCoarseRows + k];
    LogProgress("TUNEtab C %02i) SWR %05.2f FRW %05.2f L%4d C%4d T %08x    ->Fine: SWR %05.2f FRW %05.2f L%4d C%4d T %08x\n",
                k, static_cast<double>(c.swr), static_cast<double>(c.fwd), c.L, c.C, c.word, static_cast<double>(f.swr),
                static_cast<double>(f.fwd), f.L, f.C, f.word);
  }
  LogProgress(" ---------------------- \n");
}

void WaitTune1Locked(Works* w) {
  // In this mode the state repeats on each call until the radio transmits; in other modes it goes
  // on at once.
  if (w->ModeWorkIdx.load() == 1 && w->RadioTx.load() != 1) return;
  BoardSleepMs(3);
  // From here TuneCount is the number of polls with drive that WaitTune2Locked still needs, and
  // cnttune counts its polls.
  w->TuneCount = 3;
  cnttune = 0;
  ++w->autoTuneStep;
}

void WaitTune2Locked(Works* w) {
  BoardSleepMs(10);
  if (w->adcIn.load() > kInputPowerCount) {
    // The third poll above the threshold moves on (3, 2, 1, 0). The polls need not be consecutive,
    // as a low one does not restart the count.
    if (--w->TuneCount <= 0) ++w->autoTuneStep;
  }
  // The 31st poll gives up, which takes at least 310 ms of sleeping. This check comes after the
  // drive check, so it overrides an advance made in the same poll.
  if (++cnttune > kInputPowerPolls) {
    LogProgress("ERRORE TUNE PWR IN!!!\n");
    w->TuneNoPower = 1;
    w->autoTuneStep = kTuneFineEnd;
  }
  LogProgress("wait tune... %i (%i)\n", cnttune.load(), w->TuneCount.load());
  w->NoticeFlags.fetch_or(kNoticeWaitingForTune);
}

}  // namespace

// Puts the best record back into tuneParam and into the SWR, power, L, C and tune value of Works.
// It does not end the tuning; the stages also use it to hand their result, or a chosen table row,
// to the next walk, which starts from those fields.
void TuneEndLocked(Works* w) {
  // Before any reading there is no best to apply; the tuner then keeps its setting.
  if (miglioretuneParam.swr < kEmptySwr) {
    tuneParam = miglioretuneParam;
    w->swr = miglioretuneParam.swr;
    w->pwrFwd = miglioretuneParam.fwd;
    ApplyBest(w);
  }
  const TuneRecord& b = miglioretuneParam;
  LogProgress("miglioretuneParam %d-%d) SWR %05.2f FRW %05.2f L%4d C%4d T %08x %s (==>SWR %05.2f) TuneEnd\n",
              cnttune.load(), w->autoTuneStep.load(), static_cast<double>(b.swr), static_cast<double>(b.fwd), b.L, b.C,
              b.word, NetworkMark(b.word), static_cast<double>(b.swr));
}

namespace {

// Running out of cycles still keeps the best setting found, so it is applied before the tuning
// ends. The error depends on the target: 0 reports a timeout, any other value an SWR warning.
void CycleLimitReached(Works* w) {
  LogProgress("%d max cicli-> esco\n", cnttune.load());
  TuneEndLocked(w);
  EscAutoTuneLocked(w, 0);
  AddErrore(w, w->SWRescAutoTune.load() == 0 ? kErrTuneTimeout : kErrTuneSwrWarning);
  AttivaDisattivaProtezione(w, 1);
}

// The coarse scan's step through C and L: L doubles up to 256, then C doubles (512 becomes 511)
// with L back at 4. True when the combinations of this network are all done.
bool CoarseNext(Works* w) {
  // The scan enters at C 1, L 4. Seven L values (4 to 256) for each of ten C values (1 to 256,
  // then 511) make 70 readings, and the one at C 0, L 0 makes 71 per network, which stays below
  // the smallest cycle limit of 100.
  int c = w->TuneC.load(), l = w->TuneL.load();
  if (l < 256) {
    SetLValue(w, 2 * l);
    return false;
  }
  if (c == 511) return true;
  SetCLValues(w, std::min(2 * c, 511), 4);
  return false;
}

// One step of a walk of the fine walk around a coarse point (kTuneWalkCUp..kTuneWalkLDown):
// value += delta while it stays within 0..511, for the steps left in *steps. True when the walk
// is over.
bool WalkStep(Works* w, std::atomic<int32_t>& value, void (*apply)(Works*, int), int delta,
              std::atomic<int32_t>& steps) {
  // Called after each reading, so a count of 3 measures offsets 0, 1, 2 and 3. The fourth call
  // still sets offset 4 but ends the walk, and the caller then applies the best over it. At a
  // range limit the count is zeroed, so the decrement below ends the walk at once.
  int next = value.load() + delta;
  if (next < 0 || next > 511) {
    steps = 0;
  } else {
    apply(w, next);
  }
  return --steps < 0;
}

// Walks C up, C down, L up and L down, each starting from the best so far and not from the
// original point, because ApplyBest runs between them. TuneCount is the coarse row being refined
// and selects the fine row that receives the result.
void FineWalk(Works* w, int state) {
  Outcome out = TuneStepCompleteLocked(w);
  int k = w->TuneCount.load();
  if (out == Outcome::Hit) {
    if (k >= 0 && k < kTuneCoarseRows) TUNEtableL[kTuneCoarseRows + k] = miglioretuneParam;
    w->autoTuneStep = kTuneWalkNext;
    return;
  }
  if (out == Outcome::Stopped) return;
  switch (state) {
    case kTuneWalkCUp:
    case kTuneWalkCDown:
      // The step counters are reloaded when a walk ends, ready for the next one. The state + 1
      // moves need the walk states to stay consecutively numbered.
      if (WalkStep(w, w->TuneC, SetCValue, state == kTuneWalkCUp ? 1 : -1, w->StepsC)) {
        w->StepsC = 3;
        ApplyBest(w);
        if (state == kTuneWalkCDown) w->StepsL = 20;
        w->autoTuneStep = state + 1;
      }
      break;
    case kTuneWalkLUp:
    case kTuneWalkLDown:
      if (WalkStep(w, w->TuneL, SetLValue, state == kTuneWalkLUp ? 1 : -1, w->StepsL)) {
        w->StepsL = 20;
        ApplyBest(w);
        if (state == kTuneWalkLDown) {
          if (k >= 0 && k < kTuneCoarseRows) TUNEtableL[kTuneCoarseRows + k] = miglioretuneParam;
          w->autoTuneStep = kTuneWalkNext;
        } else {
          w->autoTuneStep = kTuneWalkLDown;
        }
      }
      break;
    default:
      break;
  }
}

// A C walk of the fine search (kTuneFineCUp and kTuneFineCUpAbove upwards, the other two
// downwards): goes on while the SWR does not get worse, within 0..511, for at most StepsC
// steps; then C returns to the start.
void FineCWalk(Works* w, int state) {
  if (TuneStepCompleteFineLocked(w) != Outcome::Continue) return;
  int delta = state == kTuneFineCUp || state == kTuneFineCUpAbove ? 1 : -1;
  bool end;
  // Compared in whole hundredths, so noise below that does not end the walk: 1.503 followed by
  // 1.508 gives 150 and 150 and goes on, while 1.50 followed by 1.52 ends it.
  if (static_cast<int>(vTuneParam[1].swr * 100) < static_cast<int>(vTuneParam[0].swr * 100)) {
    end = true;
  } else {
    int next = w->TuneC.load() + delta;
    if (next < 0 || next > 511) {
      end = true;
    } else {
      SetCValue(w, next);
      // Starting from 32, this allows at most 33 readings, the first of them at the starting C.
      end = --w->StepsC < 0;
    }
  }
  if (!end) return;
  w->StepsC = 32;
  SetCValue(w, starttuneParam.C);
  w->autoTuneStep = state == kTuneFineCDownAbove ? kTuneFineLUp : state + 1;
}

// Moves L by one and has the C walks run again at the new L. StepsL 5 gives up to five values of L
// below the start, then up to five above it.
void FineLStep(Works* w, int state) {
  if (TuneStepCompleteFineLocked(w) != Outcome::Continue) return;
  int next = w->TuneL.load() + (state == kTuneFineLDown ? -1 : 1);
  if (next < 0 || next > 511) {
    w->StepsL = 0;
  } else {
    SetLValue(w, next);
  }
  // On the sixth pass, or at a range limit, this direction is finished. Going down, C and L return
  // to the start so that the upward half begins there; going up, the whole fine search is done and
  // the best is applied.
  if (--w->StepsL < 0) {
    w->StepsL = 5;
    if (state == kTuneFineLDown) {
      w->autoTuneStep = kTuneFineLUp;
      SetCLValues(w, starttuneParam.C, starttuneParam.L);
    } else {
      TuneEndLocked(w);
      w->autoTuneStep = kTuneFinePause;
    }
    return;
  }
  LogProgress("--- start new C:\n");
  if (state == kTuneFineLDown) {
    w->autoTuneStep = kTuneFineCUp;
  } else {
    SetCValue(w, starttuneParam.C);
    w->autoTuneStep = kTuneFineCUpAbove;
  }
  w->StepsC = 32;
}

// Start of a walk from the current setting (kTuneWalkStart and kTuneFineStart).
void StartWalk(Works* w, int stepsC, int stepsL) {
  // Advances by number, so the state that follows each of the two start states in the numbering is
  // the one that runs next.
  ++w->autoTuneStep;
  ClrFastLocked(w);
  w->StepsC = stepsC;
  w->StepsL = stepsL;
  w->TuneVal = tuneParam.word;
  w->TuneC = tuneParam.C;
  w->TuneL = tuneParam.L;
}

void TuneTaskLocked(Works* w) {
  // Checked before every state, so it bounds all the searches. The comparison is strict: with a
  // limit of 100 the 101st counted reading is still taken, and the next call ends the tuning.
  if (cnttune.load() > CycleLimit(w)) {
    CycleLimitReached(w);
    return;
  }
  int state = w->autoTuneStep.load();
  switch (state) {
    // Complete search, coarse scan.
    case kTuneCompleteStart:
      w->TuneCount = 0;
      ClrLocked();
      w->autoTuneStep = kTuneCompleteWaitTx;
      LogProgress("--------------------  start auto tune bit combination\n");
      break;
    case kTuneCompleteWaitTx:
    case kTuneFineWaitTx:
      WaitTune1Locked(w);
      break;
    case kTuneCompleteWaitDrive:
    case kTuneFineWaitDrive:
    case kTuneEstimateWaitDrive:
      WaitTune2Locked(w);
      break;
    case kTuneCoarseStartLC:
    case kTuneCoarseStartCL:
      if (state == kTuneCoarseStartLC) w->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeWaitingForTune));
      // Restarting the count here gives the LC scan a cycle budget of its own. The CL scan shares
      // its budget with the walks and the fine search after it, as those do not reset the count.
      cnttune = 0;
      SetMode(w, state == kTuneCoarseStartLC ? 2 : 1);
      if (state == kTuneCoarseStartLC) {
        LogProgress("----> A\n");
      } else {
        LogProgress("----> B\n");
      }
      SetCLValues(w, 0, 0);
      w->autoTuneStep = state + 1;
      break;
    case kTuneCoarseFirstLC:
    case kTuneCoarseFirstCL:
      if (TuneStepLocked(w) != Outcome::Continue) break;
      SetCLValues(w, 1, 4);
      w->autoTuneStep = state + 1;
      break;
    case kTuneCoarseScanLC:
    case kTuneCoarseScanCL:
      if (TuneStepLocked(w) != Outcome::Continue) break;
      if (CoarseNext(w)) {
        w->autoTuneStep = state + 1;
        if (state == kTuneCoarseScanCL) {
          // The best of both networks is applied here, so the first walk starts from it; after
          // sorting, that same reading stands in row 0.
          w->TuneCount = 0;
          TuneEndLocked(w);
        }
      }
      break;
    case kTuneCoarsePause:
      BoardSleepMs(100);
      w->autoTuneStep = kTuneCoarseSort;
      break;
    case kTuneCoarseSort:
      // The manual tuning page's L and C labels are drawn from TuneL and TuneC on its next redraw.
      StampaLocked();
      SortRows(false);
      StampaLocked();
      w->TuneCount = 0;
      w->autoTuneStep = kTuneWalkStart;
      LogProgress("------------ end tune bit type------------ START FINE:\n");
      break;

    // Complete search, fine walk around the three best coarse points.
    case kTuneWalkStart:
      StartWalk(w, 3, 20);
      break;
    case kTuneWalkCUp:
    case kTuneWalkCDown:
    case kTuneWalkLUp:
    case kTuneWalkLDown:
      FineWalk(w, state);
      break;
    case kTuneWalkNext: {
      // TuneCount was 0 for the first walk, so this allows rows 1 and 2 as well, three walks at
      // most. A coarse row with SWR 10 or more, including an empty one at 999, ends the series
      // early.
      int k = w->TuneCount.load() + 1;
      w->TuneCount = k;
      if (k <= 2 && TUNEtableL[k].swr < 10) {
        // Loading the row as the best lets TuneEndLocked set Works to it, and StartWalk then takes
        // its starting point from there.
        miglioretuneParam = TUNEtableL[k];
        TuneEndLocked(w);
        LogProgress("------------ NEXT TUNE FINE %i L%4d C%4d T %08x:\n", k, miglioretuneParam.L, miglioretuneParam.C,
                    miglioretuneParam.word);
        w->autoTuneStep = kTuneWalkAgain;
      } else {
        // Ranks the walks by their fine results. Rows that were not walked still hold 999 and
        // sink, so the first fine row is the overall winner that the fine search starts from.
        SortRows(true);
        miglioretuneParam = TUNEtableL[kTuneCoarseRows];
        TuneEndLocked(w);
        LogProgress("------------ END TUNE FINE %i) L%4d C%4d T %08x:\n", k, miglioretuneParam.L, miglioretuneParam.C,
                    miglioretuneParam.word);
        w->autoTuneStep = kTuneWalkDone;
        w->TuneCount = 0;
      }
      break;
    }
    case kTuneWalkAgain:
      w->autoTuneStep = kTuneWalkStart;
      break;
    case kTuneWalkDone:
      StampaLocked();
      w->autoTuneStep = kTuneFineStart;
      LogProgress("------------ START TUNE FINE 2 \n");
      break;

    // Fine search.
    case kTuneFineStart:
      StartWalk(w, 5, 5);
      break;
    case kTuneFineBegin:
      w->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeWaitingForTune));
      ClrFastLocked(w);
      w->StepsC = 32;
      w->StepsL = 5;
      w->autoTuneStep = kTuneFineCUp;
      break;
    case kTuneFineCUp:
    case kTuneFineCDown:
    case kTuneFineCUpAbove:
    case kTuneFineCDownAbove:
      FineCWalk(w, state);
      break;
    case kTuneFineLDown:
    case kTuneFineLUp:
      FineLStep(w, state);
      break;
    case kTuneFinePause:
      // With TuneCount at 0 on entry, the state runs six times, about 600 ms, before the end
      // state. The wait is split over several calls, so the mutex is released between the parts.
      ++w->TuneCount;
      BoardSleepMs(100);
      if (w->TuneCount.load() > 5) w->autoTuneStep = kTuneFineEnd;
      break;
    case kTuneFineEnd:
      // A search that ended above its target goes on with the recovery stage.
      if (TuneRecoveryWanted(w)) {
        w->autoTuneStep = kTuneRecoveryStart;
        // The first recovery step runs in this same call, so the stage is under way before the
        // mutex is released.
        TuneRecoveryStep(w);
        break;
      }
      EscAutoTuneLocked(w, 1);
      break;

    // Estimate search.
    case kTuneEstimateStart:
    case kTuneEstimateWaitTx:
    case kTuneEstimateRead:
      TuneEstimateStep(w);
      break;

    // Recovery stage.
    case kTuneRecoveryStart:
    case kTuneRecoveryRead:
      TuneRecoveryStep(w);
      break;
    default:
      // A step number no state has: the search cannot go on.
      LogError("TuneTask: unknown step %d, tuning ended", state);
      EscAutoTuneLocked(w, 0);
      break;
  }
}

}  // namespace

// With tuneRun at 0, TuneTask takes no step until a tuning has been started. autoTuneStep and
// tuneState are not reset here.
void InitAutoTuneDefaults(Works* w) {
  TuneGuard lock(g_tuneMutex);
  w->TuneCount = 0;
  w->StepsC = 0;
  w->StepsL = 0;
  w->TuneNoPower = 0;
  w->tuneReadings = 0;
  w->tuneFromOperate = 0;
  w->tuneAlarms = 0;
  tuneParam = kEmptyRecord;
  miglioretuneParam = kEmptyRecord;
  starttuneParam = kEmptyRecord;
  for (TuneRecord& r : vTuneParam) r = kEmptyRecord;
  for (TuneRecord& r : TUNEtableL) r = kEmptyRecord;
  cnttune = 0;
  w->tuneRun = 0;
}

void TuneTask(Works* w) {
  // Read before locking, so while a tuning is being ended this step returns at once instead of
  // queueing for the mutex.
  if (g_tuneEnding.load()) return;
  TuneGuard lock(g_tuneMutex);
  // The tuning may have ended while this step waited for the lock; while the set-up burst
  // drains, the readings do not belong to the search yet.
  if (w->tuneState.load() == 0) return;
  // The status steering stores tuneState 3 and 1 without knowing whether another thread has
  // just ended the tuning: an ended tuning does not come back to life.
  if (w->tuneRun.load() == 2) {
    w->tuneState = 0;
    return;
  }
  // No search runs without a start.
  if (w->tuneRun.load() != 1 || w->cmdQueueActive.load() != 0) return;
  TuneTaskLocked(w);
}

// This and the functions below take g_tuneMutex for callers that do not hold it. The state machine
// already holds it and calls the Locked forms directly.
void TuneEnd(Works* w) {
  TuneGuard lock(g_tuneMutex);
  TuneEndLocked(w);
}

// Besides measuring, this can end the tuning, since a reading that meets the target goes through
// FinishTuneReading here as well.
void TuneStep(Works* w) {
  TuneGuard lock(g_tuneMutex);
  TuneStepLocked(w);
}

void TuneStepComplete(Works* w) {
  TuneGuard lock(g_tuneMutex);
  TuneStepCompleteLocked(w);
}

void TuneStepCompleteFine(Works* w) {
  TuneGuard lock(g_tuneMutex);
  TuneStepCompleteFineLocked(w);
}

void CtrlNuovoTune(Works*) {
  TuneGuard lock(g_tuneMutex);
  CtrlNuovoTuneLocked();
}

void TuneTableSearchL(Works*) {
  TuneGuard lock(g_tuneMutex);
  TuneTableSearchLLocked();
}

void Clr_vTuneParam(Works*) {
  TuneGuard lock(g_tuneMutex);
  ClrLocked();
}

void Clr_vTuneParam_fast(Works* w) {
  TuneGuard lock(g_tuneMutex);
  ClrFastLocked(w);
}

void SortTuneTab(Works*) {
  TuneGuard lock(g_tuneMutex);
  SortRows(false);
}

void SortTuneTab2(Works*) {
  TuneGuard lock(g_tuneMutex);
  SortRows(true);
}

void StampaTuneTabL(Works*) {
  TuneGuard lock(g_tuneMutex);
  StampaLocked();
}

void WaitTune1(Works* w) {
  TuneGuard lock(g_tuneMutex);
  WaitTune1Locked(w);
}

void WaitTune2(Works* w) {
  TuneGuard lock(g_tuneMutex);
  WaitTune2Locked(w);
}

