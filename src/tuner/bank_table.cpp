// Memory banks: the per-bank antenna table files, bank change, copy and deletion, band row editing, the device name.
#include "tuner/bank_table.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "record/setup.h"
#include "record/shared_text.h"
#include "record/works.h"
#include "platform/board_root.h"
#include "platform/file_numbers.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "transceiver/interface_select.h"
#include "tuner/band_plan.h"
#include "tuner/table_file.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

// The caller has already seen the '!', so only the three characters after it are compared and
// "!General" also counts as 0. With -1 the line is no header, and LoadTabConfig keeps it like a
// comment.
int Header(const char* line) {
  if (strncmp(line + 1, "Gen", 3) == 0) return 0;
  if (strncmp(line + 1, "Neb", 3) == 0) return 1;
  if (strncmp(line + 1, "817", 3) == 0) return 2;
  return -1;
}

// One band row into row; false, with a report, when the line is no label and seven numbers (the
// row is then left out). The numbers after the edges are limited to what the band-row editor can
// set (AntennaNr 0 stays: it leaves the antenna as it is).
bool ParseRow(BandRow* row, const char* line, const char* file, int lineNumber) {
  size_t n = 0;
  while (line[n] != '\0' && line[n] != ' ' && line[n] != '\t') ++n;
  // The label ends at the first space or tab and the number fields start there, so a label can't
  // contain blanks.
  RowFields fields(line + n, file, lineNumber, "row left out");
  long long low = 0, high = 0, amp = 0, antenna = 0, atuOff = 0, att = 0;
  double pwrIn = 0;
  // Everything is read into locals first, so a line that fails at any field leaves the row
  // untouched.
  if (!fields.Integer("low", &low, 0) || !fields.Integer("high", &high, 0) || !fields.Integer("AmpEnable", &amp) ||
      !fields.Integer("AntennaNr", &antenna) || !fields.Integer("AtuOff", &atuOff) || !fields.Integer("Att", &att) ||
      !fields.Float("PwrIn", &pwrIn) || !fields.End())
    return false;
  // The screens and the remote status text read the label while the bank loads.
  WriteSharedText(row->label, line, n);
  // The edges are 32-bit numbers, as the writer gives them back.
  row->low = static_cast<int32_t>(static_cast<uint32_t>(low));
  row->high = static_cast<int32_t>(static_cast<uint32_t>(high));
  // The limit is applied while the number is still wide: 256 cut to a byte first would become 0,
  // but here it ends as 1.
  row->AmpEnable = static_cast<uint8_t>(ClampFileValue(amp, 0LL, 1LL, file, lineNumber, "AmpEnable"));
  row->AntennaNr = static_cast<uint8_t>(ClampFileValue(antenna, 0LL, 3LL, file, lineNumber, "AntennaNr"));
  row->AtuOff = static_cast<uint8_t>(ClampFileValue(atuOff, 0LL, 1LL, file, lineNumber, "AtuOff"));
  row->Att = static_cast<uint8_t>(ClampFileValue(att, 0LL, 3LL, file, lineNumber, "Att"));
  row->PwrIn = static_cast<float>(ClampFileValue(pwrIn, 0.0, 5.0, file, lineNumber, "PwrIn"));
  return true;
}

// The first band row holding freqHz, -1 when none.
int BandOfFrequency(Works* w) {
  // One read of the frequency serves the whole search, so both edges are compared with the same
  // value even if another thread retunes.
  int32_t f = w->freqHz;
  for (int i = 0; i < w->NumBands && i < kMaxBands; ++i)
    if (w->BandTable[i].low <= f && f <= w->BandTable[i].high) return i;
  return -1;
}

}  // namespace

void AntennaTableFileName(int bank, char* out, size_t size) {
  if (bank >= 1 && bank < kBankCount) {
    snprintf(out, size, "/opt/set/antenna_b%d.txt", bank);
  } else {
    // Bank 0 shares this name with numbers out of range, so a caller that must not touch bank 0
    // has to check the number itself.
    snprintf(out, size, "/opt/set/antenna.txt");
  }
}

void InitTabAntenna(Works* w, int keepSettings) {
  SetDefaultBandPlan(w);
  w->NumBands = kMaxBands;
  // A nonzero keepSettings replaces only labels and edges; LoadTabConfig uses that to repair bad
  // edges without losing the settings it has just read.
  if (keepSettings != 0) return;
  for (BandRow& row : w->BandTable) {
    row.AmpEnable = 0;
    row.AntennaNr = 1;
    row.AtuOff = 1;
    row.Att = 0;
    row.PwrIn = 0.0f;
  }
}

int LoadTabConfig(Works* w, int bank) {
  // Rows the file doesn't reach stay in standby, which matters when the default plan further down
  // raises NumBands to 11 and brings them into use.
  for (BandRow& row : w->BandTable) row.AmpEnable = 0;
  int result = 1;
  char path[64];
  AntennaTableFileName(bank, path, sizeof path);
  std::vector<KeptLine> kept;
  FILE* f = fopen(BoardPath(path).c_str(), "r");
  if (f == nullptr) {
    InitTabAntenna(w, 0);
    std::lock_guard<std::mutex> lock(w->TableKeptLock);
    // The lines kept from the bank loaded before must go, or the next save would write them into
    // this bank's file.
    w->BandTableKept.clear();
    return 1;
  }
  char line[kTableLineMax + 1];
  int rows = 0;
  int lineNumber = 0;
  while (ReadSettingsLine(f, line, sizeof line)) {
    ++lineNumber;
    if (line[0] == '!' && rows < kMaxBands) {
      int header = Header(line);
      if (header >= 0) {
        // With several headers the last one counts. A header after the eleventh row is no longer
        // recognised and is kept as an ordinary line.
        result = header;  // written anew by every save
        continue;
      }
    }
    // Comments, other '!' lines, blank lines, rows that cannot be read and the lines after the
    // last row stay in the file, after the row they followed.
    if (line[0] == ';' || line[0] == '!' || rows == kMaxBands || BlankLine(line) ||
        !ParseRow(&w->BandTable[rows], line, path, lineNumber)) {
      // The index names the row the line followed: a comment after two rows gets 1, one above the
      // first row gets -1. SaveTabConfig puts it back by that number.
      kept.push_back(KeptLine{rows - 1, line, ""});
      continue;
    }
    // Only a row that was read takes a slot. A good line, a bad one and another good one fill rows
    // 0 and 1, with the bad line kept after row 0.
    ++rows;
  }
  fclose(f);
  {
    std::lock_guard<std::mutex> lock(w->TableKeptLock);
    w->BandTableKept.swap(kept);
  }
  // A file without rows gives 0 here: no band then holds any frequency, and the default plan isn't
  // applied.
  w->NumBands = rows;
  for (int i = 0; i < rows; ++i) {
    // A single zero edge discards the labels and edges of the whole table, so the search can stop
    // at the first one.
    if (w->BandTable[i].low == 0 || w->BandTable[i].high == 0) {
      InitTabAntenna(w, 1);
      LogProgress("Error Reinit antenna\n");
      break;
    }
  }
  // GestioneAntennaAutomatica stores a row index or 100, so -1 can't be mistaken for a band chosen
  // from the earlier table.
  w->BandIdxAuto = -1;
  return result;
}

bool SaveTabConfig(Works* w, int bank) {
  std::string text;
  int mode = w->ModeWorkIdx;
  // Any mode other than 1 and 2 is written as "!Gen", which Header reads back as 0.
  text += mode == 1 ? "!Neb\n" : mode == 2 ? "!817\n" : "!Gen\n";
  {
    // The lock is held until the text is complete, so a load can't swap the kept lines while they
    // are being merged with the rows.
    std::lock_guard<std::mutex> lock(w->TableKeptLock);
    std::vector<KeptLine> kept = SortedKeptLines(w->BandTableKept);
    size_t next = 0;
    AppendKeptLines(&text, kept, &next, -1);
    for (int i = 0; i < w->NumBands && i < kMaxBands; ++i) {
      const BandRow& r = w->BandTable[i];
      char label[sizeof r.label];
      ReadSharedText(label, r.label);
      // One decimal is enough for PwrIn because EditBandRow moves it in tenths.
      AppendFormat(&text, "%s %ld %ld %i %i %i %i %2.1f\n", label, static_cast<long>(r.low.load()),
                   static_cast<long>(r.high.load()), r.AmpEnable.load(), r.AntennaNr.load(), r.AtuOff.load(),
                   r.Att.load(), static_cast<double>(r.PwrIn.load()));
      AppendKeptLines(&text, kept, &next, i);
    }
    // Takes whatever is left, so lines kept behind a row that NumBands no longer reaches aren't
    // lost.
    AppendKeptLines(&text, kept, &next, INT_MAX);
  }
  char path[64];
  AntennaTableFileName(bank, path, sizeof path);
  return WriteSettingsFile(path, text.data(), text.size(), kSettingsFileMode, RwFailure::LogAndStderr);
}

bool SaveToBank(Works* w, int bank, int antenna) {
  int i = BandOfFrequency(w);
  if (i >= 0) {
    BandRow& r = w->BandTable[i];
    // The record counts antennas from 0 and the table from 1, where 0 means leave the antenna
    // alone: output 2 is stored as 3.
    r.AntennaNr = static_cast<uint8_t>(antenna + 1);
    r.AtuOff = w->TunerBypassed.load();
    r.Att = w->attenuator.load();
    // A selection above 3 isn't an attenuator step and is recorded as standby.
    r.AmpEnable = w->AttenuatorSel.load() <= 3 ? 1 : 0;
  }
  return SaveTabConfig(w, bank);
}

void SaveToBankDebug(Works* w, int bank, int step) {
  for (int i = 0; i < w->NumBands && i < kMaxBands; ++i) {
    BandRow& r = w->BandTable[i];
    r.AntennaNr = 1;
    r.AtuOff = 1;
    bool operate = step >= 0 && step <= 3;
    r.AmpEnable = operate ? 1 : 0;
    r.Att = static_cast<uint8_t>(operate ? step : 0);
  }
  SaveTabConfig(w, bank);
  // The attenuator and antenna commands are queued only on a change, with the record updated
  // first; the bypass command below is queued each time.
  if (w->attenuator.load() != 0) {
    w->attenuator = 0;
    IncPNTIn_CMDLinear(kCmdAttenuator, w);
  }
  if (w->antenna.load() != 0) {
    w->antenna = 0;
    IncPNTIn_CMDLinear(kCmdSelectAntenna, w);
  }
  IncPNTIn_CMDLinear(kCmdTunerBypassKeep, w);
  LogProgress("---------------OK SAVE BANK DEBUG!!!\n");
}

void DeleteFileConf(Works*, int bank, int kind) {
  // Without this check a wrong bank number would fall through to antenna.txt and delete the table
  // of bank 0.
  if (bank < 0 || bank >= kBankCount || kind < 0 || kind > 3) return;
  char path[64];
  if (kind == 3) {
    AntennaTableFileName(bank, path, sizeof path);
  } else {
    TabAtuFileName(bank, kind, path, sizeof path);
  }
  // The file is removed directly, never through a shell command built from its name.
  if (!RemoveSettingsFile(path)) LogError("can't delete file bank %d", bank);
}

void LoadAllBankTable(Works* w, int bank) {
  w->ModeWorkIdx = LoadTabConfig(w, bank);
  for (int a = 0; a < kTabAtuAntennas; ++a) LoadTabAtu(w, bank, a);
  // This call gets only the record, so ModeWorkIdx has to be set from the table header before it.
  SetModeWorkIDX(w);
}

void ChangeBanco(Works* w) {
  // A MAXbank of 0 would make the modulo divide by zero; 1 is used instead and leads to bank 0.
  // With 3 banks the order is 0, 1, 2, 0.
  int banks = w->MAXbank > 0 ? w->MAXbank.load() : 1;
  w->NumBanco = (w->NumBanco + 1) % banks;
  writeSetup(w);
  LoadAllBankTable(w, w->NumBanco);
  // LoadTabConfig resets this only when the table file exists, so the reset is repeated for a bank
  // without one.
  w->BandIdxAuto = -1;
}

void CopyBank(Works* w, int from, int to) {
  for (int a = 0; a < kTabAtuAntennas; ++a) LoadTabAtu(w, from, a);
  // This also loads the comments of the source table, so the copy carries them along.
  LoadTabConfig(w, from);
  for (int a = 0; a < kTabAtuAntennas; ++a) SaveTabAtu(w, to, a);
  SaveTabConfig(w, to);
}

void DeleteBank(Works* w, int bank) {
  // With MAXbank 5, bank 5 deletes banks 0 to 4, while bank 2 deletes only itself.
  int first = bank == w->MAXbank ? 0 : bank;
  int last = bank == w->MAXbank ? w->MAXbank - 1 : bank;
  for (int b = first; b <= last; ++b)
    for (int kind = 0; kind <= 3; ++kind) DeleteFileConf(w, b, kind);
  // Memory must follow the files: if the current bank was deleted, this puts the default plan and
  // settings in place of its old table.
  LoadAllBankTable(w, w->NumBanco);
  w->BandIdxAuto = -1;
}

void EditBandRow(Works* w, int row, BandField field, bool up) {
  // The limit is the table size, not NumBands, so rows not in use can be edited too. The change
  // stays in memory until SaveTabConfig runs.
  if (row < 0 || row >= kMaxBands) return;
  BandRow& r = w->BandTable[row];
  switch (field) {
    case BandField::PwrIn: {
      // Tenths are counted as whole numbers so that steps never drift.
      long tenths = std::lround(r.PwrIn.load() * 10.0f) + (up ? 1 : -1);
      if (tenths < 0) tenths = 0;
      // 50 tenths are 5.0, the same upper limit ParseRow applies.
      if (tenths > 50) tenths = 50;
      r.PwrIn = static_cast<float>(tenths) / 10.0f;
      break;
    }
    case BandField::Att: {
      int att = r.Att.load();
      // Up wraps from 3 to 0, but down stops at 0.
      r.Att = static_cast<uint8_t>(up ? (att >= 3 ? 0 : att + 1) : (att <= 0 ? 0 : att - 1));
      break;
    }
    case BandField::AmpEnable: r.AmpEnable = r.AmpEnable.load() != 0 ? 0 : 1; break;
    case BandField::AntennaNr: {
      int nr = r.AntennaNr.load();
      // Wraps both ways within 1..3. A 0 from the file moves to 1 or 3 and can't be reached again
      // by stepping.
      r.AntennaNr = static_cast<uint8_t>(up ? (nr >= 3 ? 1 : nr + 1) : (nr <= 1 ? 3 : nr - 1));
      break;
    }
    case BandField::AtuOff: r.AtuOff = r.AtuOff.load() != 0 ? 0 : 1; break;
  }
}

void LoadNameVEXMOR(Works* w) {
  w->DeviceName[0] = '\0';
  FILE* f = fopen(BoardPath("/opt/set/name.txt").c_str(), "r");
  if (f != nullptr) {
    char line[100];
    while (ReadSettingsLine(f, line, sizeof line)) {
      // The screen shows the text up to the first line-end character.
      line[strcspn(line, "\r")] = '\0';
      // Each line with text replaces the one before, so the last one wins and blank lines at the
      // end don't erase the name.
      if (line[0] != '\0') snprintf(w->DeviceName, sizeof w->DeviceName, "%s", line);
    }
    fclose(f);
  }
  LogProgress("************ NOME: %s\n", w->DeviceName);
}
