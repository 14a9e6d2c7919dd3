// The address editor and the band-row editor.
#include "panel/parameter_edit.h"

#include "panel/menu_item_row.h"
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

