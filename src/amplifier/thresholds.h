// Protection thresholds for the operating frequency, and the amplifier protection switch.
#pragma once

struct Works;

// Selects the calibration row of freqHz and, when it differs from the row last sent, computes
// the four TS threshold counts and queues the TS command.
void SearchCambioSoglie_TS(Works* works);

// on = 1: protection mode on and the attenuator fully in (MP1, AT11); otherwise MP0.
void AttivaDisattivaProtezione(Works* works, int on);
