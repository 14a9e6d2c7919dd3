// Protection thresholds for the operating frequency, and the amplifier protection switch.
#pragma once

#include <cstdint>

struct Works;

// tsBandSent besides a row index: nothing sent since the table or the amplifier was set up (the
// next selection sends), and no row holds the frequency (the thresholds last sent stand).
constexpr int32_t kTsResend = -1;
constexpr int32_t kTsNoRow = -2;

// Selects the calibration row of freqHz and, when it differs from the row last sent, computes
// the four TS threshold counts and queues the TS command. Where no row holds freqHz nothing is
// sent, and the thresholds in use are logged once.
void SearchCambioSoglie_TS(Works* works);

// on = 1: protection mode on and the attenuator fully in (MP1, AT11); otherwise MP0.
void AttivaDisattivaProtezione(Works* works, int on);
