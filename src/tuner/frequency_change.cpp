// What a new frequency changes: the band row of the loaded bank (antenna, tuner, drive power, standby, attenuator) and the stored tune.
#include "tuner/frequency_change.h"

#include <cmath>
#include <cstring>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "record/works.h"
#include "display/fb_graph.h"
#include "platform/log.h"
#include "tuner/tune_memory.h"

// Brings antenna, tuner, drive power and amplifier in line with the current frequency.
// GestioneAntennaAutomatica finds the band row and applies its columns, mostly by storing the new
// value and then queuing a command; unless the row bypasses the tuner, it calls
// GestioneLoadTuneVal, which only checks whether a stored tune exists and queues either a recall
// or the default setting.
void GestioneLoadTuneVal(Works* w) {
  if (w->tuneState.load() != 0) return;
  int32_t first = 0, end = 0;
  int idx = AtuIdxSearch(w->freqHz, nullptr, nullptr, &first, &end);
  // Here 0 means found: either the exact slot or another one in the same segment holds a tune.
  if (EsisteTuneValInTabRam(w, idx, first, end, w->antenna) == 0) {
    LogProgress("CAMBIO FREQ: LOAD MEM TUNE!!\n");
    IncPNTIn_CMDLinear(kCmdRecallTuneValue, w);
  } else {
    LogProgress("CAMBIO FREQ: BP!!\n");
    SetTuneMessage(w, "No Tune Data Available (L0,C0)");
    IncPNTIn_CMDLinear(kCmdTunerDefault, w);
  }
}

void GestioneAntennaAutomatica(Works* w) {
  w->BandIdxAuto = 100;
  int32_t f = w->freqHz;
  int band = -1;
  for (int i = 0; i < w->NumBands && i < kMaxBands; ++i) {
    if (w->BandTable[i].low <= f && f <= w->BandTable[i].high) {
      band = i;
      break;
    }
  }
  // The condition is logged when it starts and when it ends, not at every change of a frequency
  // that stays outside. 0 Hz is no frequency yet (the start, before the transceiver told one).
  if (band < 0) {
    if (f > 0 && w->outsideBands.exchange(1) == 0) LogInfo("Frequency %d Hz outside every band", static_cast<int>(f));
    return;
  }
  if (w->outsideBands.exchange(0) != 0) {
    char label[sizeof w->BandTable[0].label] = {};
    {
      // A bank change rewrites the labels under the drawing lock.
      DrawGuard guard;
      memcpy(label, w->BandTable[band].label, sizeof label - 1);
    }
    LogInfo("Frequency %d Hz in band %s again", static_cast<int>(f), label);
  }
  w->BandIdxAuto = band;
  BandRow& row = w->BandTable[band];

  int nr = row.AntennaNr;
  if (nr != 0 && w->antenna.load() != nr - 1) {
    w->antenna = nr - 1;
    IncPNTIn_CMDLinear(kCmdSelectAntenna, w);
  }

  if (row.AtuOff.load() == 1) {
    IncPNTIn_CMDLinear(kCmdTunerBypassZero, w);
    SetTuneMessage(w, "Antenna Tuner Bypassed");
  } else {
    GestioneLoadTuneVal(w);
  }

  // Whole milliwatts first: 0.7 W is 699.99... mW in floating point and must not become 600.
  int p = static_cast<int>(std::lround(row.PwrIn.load() * 1000.0)) / 100 * 100;
  LogProgress("ANTENNA TAB :  %i  %i\n", p, w->PowerRequestValue.load());
  if (p > 0) {
    w->PowerRequestValue = p;
    w->PowerRequest |= 1;
    LogProgress("GO ANTENNA TAB :  %i  %i\n", p, p);
  }

  if (row.AmpEnable.load() != 0) {
    if (w->ampBypass.load() == 1) IncPNTIn_CMDLinear(kCmdAmpOperate, w);
    int att = row.Att;
    LogProgress("---------------  ANTENNA AUTOMATICA: %i (set %i), %i (%i)\n", w->attenuator.load(),
                w->attenuatorRead.load(), att, band);
    w->AttenuatorSel = static_cast<uint8_t>(att);
    if (w->attenuator.load() != att) {
      w->attenuator = static_cast<uint8_t>(att);
      IncPNTIn_CMDLinear(kCmdAttenuator, w);
    }
  } else if (w->ampBypass.load() != 1) {
    IncPNTIn_CMDLinear(kCmdAmpBypass, w);
  }
}
