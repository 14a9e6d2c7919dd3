// Editing on the panel: the menu item editor's keys, the band-row, filter and spectrum settings editors, factory defaults.
#pragma once

#include <cstdint>

struct Works;

// Steps of the filter editor and their labels, chosen by FilterStep.
constexpr int32_t StepFilterVal[4] = {10000, 100000, 1000000, 10000000};
constexpr const char* StepLBLFilter[4] = {"10kHz", "100kHz", "1MHz", "10MHz"};

// Keys of the menu item editing screen as ModifyParameter takes them.
enum EditKey : int { kEditEnter = 0, kEditMinus = 1, kEditPlus = 2, kEditLeft = 3, kEditRight = 4 };

// Applies one key to the selected menu item (MenuItem): steps, limits, save and the action its
// confirmation starts. Returns 1 when the key may auto-repeat while held.
int ModifyParameter(Works* works, int key);

// One step of the field BankColumn of band row BankRow of the loaded antenna table; down 1 for
// "-", 0 for "+".
void ModifytabAntenna(Works* works, int down);

// Edits a four-octet address with one key; returns the new octet cursor (0..3).
int ModifyIP(int key, int cursor, uint8_t* octets);

// The factory default: the banks' files, the settings and the start-up commands anew.
void InitVar_Default(Works* works);

// The keys of the filter list and editor (Screen::FilterList, FilterEdit), and of the spectrum
// settings list and editor (SpectrumList, SpectrumEdit); key 1..6, each may change the screen.
void FilterEditorKey(Works* works, int key);
void SpectrumEditorKey(Works* works, int key);
