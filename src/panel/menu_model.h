// The menu model: the 37 settings items, the soft-key label sets of the 17 screens, and the value texts of the items.
#pragma once

#include <atomic>
#include <cstdint>

struct Works;

constexpr int kMenuItems = 37;
constexpr int kMenuScreens = 20;  // label sets indexed by screen; 17..19 stay empty

// One item of the settings menu.
struct MenuPar {
  int32_t id;         // number shown before the item in the list ("%d -")
  char group[20];     // group title, upper case
  char label[21];     // item label: up to 20 characters ("Software Update (UI)")
  uint8_t address;    // 1: a dotted IPv4 address edited octet by octet
};

// The six key boxes of one screen: two lines of up to 11 characters each, and the flags
// (bit 0: key 1 has a hold function, bit 5: key 6 has one).
struct SoftKeySet {
  char line1[6][12];
  char line2[6][12];
  uint8_t flags;
};

// Filled by InitMenuNova; menuPar is read only afterwards, Novamenu's lines are rewritten by the
// label functions and the key actions (on the button thread and the supervisor's redraw).
extern MenuPar menuPar[kMenuItems];
extern SoftKeySet Novamenu[kMenuScreens];
extern std::atomic<int32_t> MenuCount;

// Texts of the IN-ATT selections 0..4: the steps "0", "2", "3", "5" (dB) and "StdBy".
extern const char AttVectStr[5][6];

// Fills menuPar and Novamenu (labels formatted from the current state) and sets MenuCount to 37.
// The error descriptor texts come from the error table's one definition.
void InitMenuNova(Works* works);

// The display text of menu item `item` (0..36) into out (room for at least 20 characters); some
// items show another text while edited (Screen::MenuEdit).
void LoadParameterMenu(Works* works, char* out, int item);
