// Waking the front panel from the screen saver.
#pragma once

struct Works;

// Records the time of the last key; when the screen saver is on, switches it off, back to the
// main screen with its work background redrawn. Returns 1 when it woke the screen, else 0.
int DisattivoScreenSave(Works* works);
