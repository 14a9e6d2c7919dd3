// The tune memory: frequency slots, the three per-antenna tables of the loaded bank, recall and store of tuner settings, and their files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record/tuner_state.h"

struct Works;

// One frequency segment: from start up to the next row's start, in slots of step Hz. The last
// row only closes the table (step -1).
struct TabAtuStepRow {
  int32_t start;
  int32_t step;
};
constexpr int kTabAtuStepRows = 23;
extern const TabAtuStepRow tabAtuStep[kTabAtuStepRows];
// The slot of exactly 54 MHz, the top of the last segment.
constexpr int kTabAtuTopSlot = 4649;

// Slot index of freq. Reports the segment holding it: its start and end frequency and its first
// slot and the slot after its last (any pointer may be null). The frequency is rounded to the
// segment's nearest step, so it may land on the next segment's first slot; frequencies above
// 54 MHz give slots 4650 and up, 5000 and more from 71475000 Hz (neither stored nor found).
int AtuIdxSearch(int32_t freq, int32_t* segLow, int32_t* segHigh, int32_t* segFirst, int32_t* segEnd);

// Frequency of a slot: the segment start plus whole steps, i.e. the frequency rounded to its
// step. Slots above 4649 continue in 50 kHz steps (slot 4650 holds 54000001..54024999 Hz and
// gives 54000000). -1 for a negative slot.
int32_t AtuFreqfromIdx(int idx);

// Stores a slot in the table of an antenna (0, 1, anything else 2); ignored outside 0..4999.
void SaveTuneValsuTabRam(Works* works, TabAtuSlot slot, int idx, int antenna);
// The slot, empty outside 0..4999. A stored bypass (mode 3) comes back as network CL (mode 1).
TabAtuSlot LoadTuneValFromTabRam(Works* works, int idx, int antenna);

// The filled slot of [first, end) nearest to idx (closer than end - first), the lower one of
// two at the same distance; -1 when there is none.
int SearchBestTune(Works* works, int idx, int first, int end, int antenna);
// 1 when slot idx is empty and [first, end) holds no setting; 0 otherwise.
int EsisteTuneValInTabRam(Works* works, int idx, int first, int end, int antenna);

// Recalls the stored setting for freqHz (its slot, else the nearest filled slot of its segment)
// into TuneVal, TuneC, TuneL and TuneMode, with the message "Tune Data Loaded (...)". Nothing
// changes when there is none or it is already active. The caller holds the tune-value lock and
// sends the word. True when a setting was applied.
bool LoadTuneFromMEM(Works* works, int antenna);

// Stores TuneVal at the slot of freqHz and rewrites the tune memory file of bank and antenna.
// The slot stays in RAM even when the file cannot be written; false then. Stored for the bank
// and antenna in use, the tune is shown as "Tune Data Stored (...)".
bool InsertTuneToMem(Works* works, int bank, int antenna);

// Clears the antenna's table and fills it from the bank's file. False when there is no file
// (the table stays empty).
bool LoadTabAtu(Works* works, int bank, int antenna);
// Writes every filled slot of the antenna's table to the bank's file, through the safe settings
// writer. False when the file was not replaced.
bool SaveTabAtu(Works* works, int bank, int antenna);

// The absolute board path of a tune memory file: /opt/set/atu_antA_bN.txt for banks 1..19,
// /opt/set/atu_antA.txt for any other bank; A is 1, 2 for antenna 0, 1 and 3 for any other.
void TabAtuFileName(int bank, int antenna, char* out, size_t size);

// The tuner status text shown on the parameters screen.
void SetTuneMessage(Works* works, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A consistent copy of it (NUL-terminated, at most size - 1 characters).
void CopyTuneMessage(Works* works, char* out, size_t size);
