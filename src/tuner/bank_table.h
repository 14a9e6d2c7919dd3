// Memory banks: the per-bank antenna table files, bank change, copy and deletion, band row editing, the device name.
#pragma once

#include <cstddef>

#include "record/bank_state.h"  // kBankCount

struct Works;

// Absolute board path of a bank's antenna table: /opt/set/antenna_bN.txt for banks 1..19,
// /opt/set/antenna.txt for any other bank.
void AntennaTableFileName(int bank, char* out, size_t size);

// Loads the bank's antenna table into BandTable and returns the interface its header names
// (0 "!Gen", 1 "!Neb", 2 "!817"; 1 without a header or without a file).
int LoadTabConfig(Works* works, int bank);

// The default band plan, NumBands 11; with keepSettings 0 also the default per-band settings
// (amplifier standby, antenna 1, tuner bypassed, attenuator 0, no drive request).
void InitTabAntenna(Works* works, int keepSettings);

// Writes the interface header and the NumBands rows of the bank's antenna table file.
bool SaveTabConfig(Works* works, int bank);

// Records antenna, tuner bypass, attenuator and operate/standby in the row of the band holding
// freqHz (nothing changes outside every band) and writes the table.
bool SaveToBank(Works* works, int bank, int antenna);

// Service preset of every band: antenna 1, tuner bypassed, the amplifier operating with
// attenuator step (0..3) or standing by (step above 3); written, then applied.
void SaveToBankDebug(Works* works, int bank, int step);

// Deletes one file of a bank: kind 0..2 the tune memory of antenna output 1..3, kind 3 the
// antenna table. Only banks 0..19 and kinds 0..3; anything else deletes nothing.
void DeleteFileConf(Works* works, int bank, int kind);

// Loads the bank: antenna table (giving ModeWorkIdx), the three tune memories, the interface.
void LoadAllBankTable(Works* works, int bank);

// The next bank (modulo MAXbank), saved in the settings and loaded.
void ChangeBanco(Works* works);
// Copies bank from to bank to (tune memories and antenna table); RAM then holds bank from.
void CopyBank(Works* works, int from, int to);
// Deletes the files of one bank, or of every bank when bank equals MAXbank; reloads NumBanco.
void DeleteBank(Works* works, int bank);

// Fields of a band row the bank table screen edits.
enum class BandField { PwrIn, Att, AmpEnable, AntennaNr, AtuOff };
// One step up or down of one field of one row, as the bank table screen does it.
void EditBandRow(Works* works, int row, BandField field, bool up);

// Reads the last line of /opt/set/name.txt into DeviceName (empty without the file).
void LoadNameVEXMOR(Works* works);
