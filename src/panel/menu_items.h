// The settings menu's items in one table, and the two readers of it: the item editor's keys and the items' texts.
#pragma once

#include "panel/menu_item_row.h"

// The row of item `index` (MenuItem), nullptr outside 0 .. kMenuItems - 1.
const MenuItemRow* MenuItemAt(int index);
inline const MenuItemRow& MenuItemOf(SettingsItem item) { return *MenuItemAt(MenuIndex(item)); }

// Applies one key (EditKey) to the selected menu item (MenuItem): steps, limits, save and the
// action its confirmation starts, by the item's row. Returns 1 when the key may auto-repeat
// while held.
int ModifyParameter(Works* works, int key);

// The display text of menu item `item` (0..36) into out (room for at least kItemTextSize
// characters); some items show another text while edited (Screen::MenuEdit).
void LoadParameterMenu(Works* works, char* out, int item);
