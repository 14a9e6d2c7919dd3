// Memory bank fields of the works record besides the band table: the device name.
#pragma once

// Banks 0..19 have files of their own; the menus offer at most this many banks.
constexpr int kBankCount = 20;

struct BankState {
  char DeviceName[100];  // shown in the top left corner of the main screen; empty: nothing shown
};
