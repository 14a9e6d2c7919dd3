// The menu model: the list entries of the 37 settings items and the soft-key label sets of the 17 screens.
#pragma once

#include <atomic>
#include <cstdint>

#include "panel/attenuator_texts.h"
#include "panel/menu_item_row.h"

struct Works;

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

// Filled by InitMenuNova, menuPar from the menu item table. menuPar is read only afterwards,
// Novamenu's lines are rewritten by the label functions and the key actions (on the button thread
// and the supervisor's redraw).
extern MenuPar menuPar[kMenuItems];
extern SoftKeySet Novamenu[kMenuScreens];
extern std::atomic<int32_t> MenuCount;

// Fills menuPar and Novamenu (labels formatted from the current state) and sets MenuCount to 37.
// The error descriptor texts come from the error table's one definition.
void InitMenuNova(Works* works);
