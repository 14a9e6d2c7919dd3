// Memory bank fields of the works record besides the band table: the device name.
#pragma once

struct BankState {
  char DeviceName[100];  // shown in the top left corner of the main screen; empty: nothing shown
};
