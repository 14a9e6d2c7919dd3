// The tuner's actions on the tune word: the link's preparation of the tune value commands, the manual C, L and mode steps, and the bypass key.
#pragma once

struct Works;

// Applies, under the lock, what command code does to TuneVal before the word is sent:
// kCmdRecallTuneValue recalls the stored setting for this antenna and frequency and clears the
// bypass flag, kCmdTunerBypassKeep bypass keeping C and L, kCmdTunerDefault the default word
// (network CL, C = L = 0), kCmdTunerBypassZero bypass with C = L = 0. kCmdSendTuneValue sends
// the word as it is.
void PrepareTuneValueCommand(Works* works, int code);

// Manual steps of the manual tuning page. Each runs under the lock, applies the value to the
// word and queues the word (kCmdSendTuneValue) when the word changed. C and L stay within 0..511.
void TuneCUp(Works* works);
void TuneCDown(Works* works);
void TuneLUp(Works* works);
void TuneLDown(Works* works);
// Next network mode (1, 2, 3, 1, ...; 1 from 0 or anything above 3). Refused (false) while an
// automatic tuning runs.
bool TuneNextMode(Works* works);

// Result of the ATU bypass key.
enum class TuneBypassResult {
  NotEnabled,  // bit 0 of AutoTuneMode is clear: nothing changed, the notice "TUNE not Enabled." is up
  Bypassed,    // the tuner is now bypassed (kCmdTunerBypassKeep queued)
  Restored,    // the bypass was left: the caller recalls the stored tune for the frequency
};
// The ATU bypass key. After Bypassed or Restored the caller saves the band row of the loaded
// bank (SaveToBank); after Restored it first recalls the tune (GestioneLoadTuneVal).
TuneBypassResult TuneBypassToggle(Works* works);
