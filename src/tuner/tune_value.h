// The tune value word: its lock, and the changes the tune-value commands make before they go out.
#pragma once

struct Works;

// Takes the tune-value lock: waits until SemaforoTuneval is 0 and sets it to 1 in one atomic step.
void WaitSemaforoTuneval(Works* works);
// Releases the lock.
void StopSemaforoTuneval(Works* works);

// Applies, under the lock, what command code does to TuneVal before the word is sent:
// 39 bypass keeping C and L, 40 the default word, 44 bypass with C = L = 0, 27 the stored word
// for this antenna and frequency: the bypass flag is cleared and the word goes out as it stands
// until the tune memory recalls one. 11 sends the word as it is.
void PrepareTuneValueCommand(Works* works, int code);
