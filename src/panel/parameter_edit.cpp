// The address editor, the band-row editor and the factory default.
#include "panel/parameter_edit.h"

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/link_commands.h"
#include "panel/menu_item_row.h"
#include "panel/service_actions.h"
#include "record/defaults.h"
#include "record/setup.h"
#include "record/works.h"
#include "tuner/bank_table.h"

int ModifyIP(int key, int cursor, uint8_t* octets) {
  if (cursor < 0 || cursor > 3) cursor = 3;
  switch (key) {
    case kEditMinus: octets[cursor] = static_cast<uint8_t>(octets[cursor] - 1); return cursor;
    case kEditPlus: octets[cursor] = static_cast<uint8_t>(octets[cursor] + 1); return cursor;
    case kEditLeft: return cursor == 0 ? 3 : cursor - 1;
    case kEditRight: return cursor == 3 ? 0 : cursor + 1;
    default: return cursor;
  }
}

void ModifytabAntenna(Works* w, int down) {
  static constexpr BandField kColumns[5] = {BandField::PwrIn, BandField::Att, BandField::AmpEnable,
                                            BandField::AntennaNr, BandField::AtuOff};
  int column = w->BankColumn.load();
  int row = w->BankRow.load();
  if (column < 0 || column > 4 || row < 0 || row >= w->NumBands.load()) return;
  EditBandRow(w, row, kColumns[column], down == 0);
}

void InitVar_Default(Works* w) {
  for (int bank = 0; bank < kBankCount; ++bank)
    for (int kind = 0; kind <= 3; ++kind) DeleteFileConf(w, bank, kind);
  InitGlobalVar(w);
  initSetup(w);
  // The default settings file, then read back as at start; a failed write leaves the old file,
  // which is then what the settings are, and the screen says so.
  bool saved = writeSetup(w);
  readSetup(w);
  saved = GenerateNewPassPhrase(w) && saved;
  NoteSave(w, saved, kSaveFailSettings);
  VerifyTemperature(w);
  for (int code : {kErrBoardTempAlarm, kErrBoardTempLimit, kErrHeatsinkTempAlarm, kErrHeatsinkTempLimit,
                   kErrBoardTempWarning, kErrHeatsinkTempWarning})
    DeleteErrore(w, code);
  InitMicroCmd(w);
  LoadAllBankTable(w, w->NumBanco.load());
  w->BandIdxAuto = -1;
  w->FactoryDefaultChoice = 0;
}
