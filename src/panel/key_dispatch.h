// The key dispatcher: where the button scanner and the service keyboard deliver key events.
#pragma once

#include <cstdint>

struct Works;

// One key event: key 1..6, holdFlags 0 for a press (at release) or the latched-hold mask with
// the key's own bit for a hold. Returns 1 when the scanner shall keep delivering hold events
// of the still-pressed key (auto-repeat), 0 otherwise.
int DecodeTasto(Works* works, int key, uint8_t holdFlags);

// Sees every key event before the dispatcher acts on it (tests, and the simulated board's
// trace); nullptr removes it.
using KeyEventObserver = void (*)(Works* works, int key, uint8_t holdFlags);
void SetKeyEventObserver(KeyEventObserver observer);
