// What a new frequency changes: the band row of the loaded bank (antenna, tuner, drive power, standby, attenuator) and the stored tune.
#pragma once

struct Works;

// Applies the row of the band holding freqHz; BandIdxAuto becomes the band, 100 outside every band.
// Leaving every band and coming back into one are logged once each.
void GestioneAntennaAutomatica(Works* works);

// Recalls the stored tune of freqHz for the current antenna (kCmdRecallTuneValue), or the
// default setting (kCmdTunerDefault) when the frequency's segment holds none. Nothing while a tuning runs.
void GestioneLoadTuneVal(Works* works);
