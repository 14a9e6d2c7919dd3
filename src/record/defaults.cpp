// Defaults of the works record and of the program-wide variables.
#include "record/defaults.h"

#include <cstring>

#include "record/globals.h"
#include "record/setup_keys.h"
#include "record/setup_text.h"
#include "record/version.h"
#include "record/works.h"

namespace {

void InitSettingDefaults(Works* w) {
  // Every setting takes the start value of its key, through the same conversion as the file.
  for (const SetupKey& k : kSetupKeys) k.read(w, k.key, k.start);
  // A fresh board tunes with the estimate search ('2'); '0' and '1' choose the written complete
  // search. A settings file keeps the value it holds.
  w->setup->AutoTuneTipo = '2';
}

}  // namespace

void InitGlobalVar(Works* w) {
  if (w->setup != nullptr) InitSettingDefaults(w);

  // Run control and display.
  w->running = 1;
  w->workImageRequest = 1;
  w->LinkFault = 0;
  w->LinkFaultText[0] = '\0';
  w->savedViewType = -1;
  TimerPeriodUs = 40000;

  // Identity.
  w->ee2Byte0 = 255;
  w->ee2Byte1 = 255;
  strcpy(w->swVersion, kSwVersion);

  // Remote operation and audio.
  w->wsockFD = -1;
  w->audioChannels = 2;
  w->playChunk = 240;
  w->capChunk = 240;
  w->sampleFormat = 2;
  w->sampleRate = 48000;

  // Amplifier link and errors.
  w->multiplier = 1.0;
  w->retryTotal = 0;
  w->errorFlags = 1;

  // Frequency, tuner and bank.
  w->freqHz = 14070000;
  w->freqHzPrev = 14070000;
  w->ModeWorkIdx = -1;
  w->ampBypass = 1;
  w->TUNEpttout = 1;

  // Thresholds and fans.
  w->tsValues[0] = 4095;
  w->tsValues[1] = 4095;
  w->tsValues[2] = 1500;
  w->tsValues[3] = 3700;
  w->fanPercentLast = -1;

  // Spectrum.
  w->SpanHz = 160000;

  // Power micro-controller: the start-up command until the button thread takes over.
  w->tinyCmd = 0xB0;

  // Program-wide variables.
  number_ofStep_meter_FWD = 60;
  number_ofStep_meter_REFL = 60;
  number_ofStep_meter_SWR = 60;
  number_ofStep_meter_PW = 60;
  fattoremedia = 2;
  PeakDecrement = 1.0;
  PeakDecrementTime = 1;
  TimerPeakSec = 3000;
  TIME_LONG_PRESS = 0.5;
  waitNEB = 10;
}
