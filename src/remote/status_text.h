// The 58-byte amplifier status text of the "ST" frame, built field by field.
#pragma once

struct Works;

constexpr int kStatusTextLength = 58;
// The buffer CreaBufferDiStato writes: the text, the ';' after it and a terminating zero.
constexpr int kStatusBufferSize = 60;

// Fills buffer (at least kStatusBufferSize bytes) with the status text: band label, interface
// mode, attenuator, antenna, standby, tuner, SWR, powers, temperature, supply, current, bank,
// last error, versions and the tuning byte. Every field keeps its width: a value longer than its
// field runs on and is overwritten by the next field.
void CreaBufferDiStato(Works* works, char* buffer);
