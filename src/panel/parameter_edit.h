// Editing on the panel: the address editor, the band-row, filter and spectrum settings editors.
#pragma once

#include <cstdint>

struct Works;

// Steps of the filter editor and their labels, chosen by FilterStep.
constexpr int32_t StepFilterVal[4] = {10000, 100000, 1000000, 10000000};
constexpr const char* StepLBLFilter[4] = {"10kHz", "100kHz", "1MHz", "10MHz"};

// One step of the field BankColumn of band row BankRow of the loaded antenna table; down 1 for
// "-", 0 for "+".
void ModifytabAntenna(Works* works, int down);

// Edits a four-octet address with one key; returns the new octet cursor (0..3).
int ModifyIP(int key, int cursor, uint8_t* octets);

// The keys of the filter list and editor (Screen::FilterList, FilterEdit), and of the spectrum
// settings list and editor (SpectrumList, SpectrumEdit); key 1..6, each may change the screen.
void FilterEditorKey(Works* works, int key);
void SpectrumEditorKey(Works* works, int key);
