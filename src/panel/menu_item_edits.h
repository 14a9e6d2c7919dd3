// The edit and show handlers of every menu item, which the item table names, and the small helpers they share.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "panel/menu_item_row.h"

// Writes an item's shown value, cut to its room: a long passphrase shows its start.
__attribute__((format(printf, 2, 3))) inline void ShowValue(char* out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The size is fixed here and not passed in, so out must have kItemTextSize bytes. At most 19
  // characters and the terminator are written: a text of 25 keeps its first 19.
  vsnprintf(out, kItemTextSize, fmt, args);
  va_end(args);
}

// Returns string literals, so the pointer stays valid and needs no freeing.
inline const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// 0 becomes 1, any other value 0.
inline void Toggle01(std::atomic<uint8_t>& v) { v = v.load() != 0 ? 0 : 1; }

// Items that set a number or go round a few values (menu_item_numbers.cpp).
int EditMaxBanks(Works* works, const MenuItemRow& row, int key);
void ShowMaxBanks(Works* works, const MenuItemRow& row, char* out, bool editing);
// Steps in whole units of 1/perUnit: with perUnit 10 and step 1, 0.5 s becomes 5, then 6, and is
// stored as 0.6. At a limit the count stays the same and nothing is stored. Keys other than + and
// - save.
int EditLongPressTime(Works* works, const MenuItemRow& row, int key);
void ShowLongPressTime(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditScreensaverTimeout(Works* works, const MenuItemRow& row, int key);
// An index outside 0..5 shows the first text instead of reading past the table.
void ShowScreensaverTimeout(Works* works, const MenuItemRow& row, char* out, bool editing);
// The sum is cut to the limit, so a step that would overshoot lands exactly on it. + and - return
// 1 and may repeat while held; the other keys save and return 0.
int EditPeakReleaseTime(Works* works, const MenuItemRow& row, int key);
void ShowPeakReleaseTime(Works* works, const MenuItemRow& row, char* out, bool editing);
// With limits 0..3 and step 1, both + and - take 3 to 0.
int EditForceAttenuator(Works* works, const MenuItemRow& row, int key);
void ShowForceAttenuator(Works* works, const MenuItemRow& row, char* out, bool editing);
// Off is 0, and the gap below low is jumped. With low 120 and step 10, + from 0 gives 10, which is
// raised to 120; - from 120 gives 110, which drops to 0.
int EditTargetSwr(Works* works, const MenuItemRow& row, int key);
void ShowTargetSwr(Works* works, const MenuItemRow& row, char* out, bool editing);
// The list runs from long to short, so + from index 3 gives 2 with step 1. The result is clamped
// before it is stored in a byte, so a step below 0 can't wrap to 255.
int EditAutoTuneTimeout(Works* works, const MenuItemRow& row, int key);
void ShowAutoTuneTimeout(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditViewOnTx(Works* works, const MenuItemRow& row, int key);
void ShowViewOnTx(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditWaterfallMax(Works* works, const MenuItemRow& row, int key);
void ShowWaterfallMax(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditWaterfallMin(Works* works, const MenuItemRow& row, int key);
void ShowWaterfallMin(Works* works, const MenuItemRow& row, char* out, bool editing);
// The new value is stored before VerifyTemperature runs, because that call takes only works and
// must find the value there. The row gives only step and perUnit here: with 10 and 1, 54.9 becomes
// 549, then 550, and is stored as 55.0.
int EditP1AlarmSetPoint(Works* works, const MenuItemRow& row, int key);
void ShowP1AlarmSetPoint(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditP2AlarmSetPoint(Works* works, const MenuItemRow& row, int key);
void ShowP2AlarmSetPoint(Works* works, const MenuItemRow& row, char* out, bool editing);
// + and - store the mode but leave FanModeChanged alone; the other keys raise it and save. With
// limits 0..1, a stored 2 goes to 0 on + and to 1 on -.
int EditFanWorkMode(Works* works, const MenuItemRow& row, int key);
// Has a text for mode 2 as well, which the menu steps can't reach but works may hold; a value
// above 2 shows the first text.
void ShowFanWorkMode(Works* works, const MenuItemRow& row, char* out, bool editing);
// + and - change only the value in works. The amplifier gets the counter settings on ENTER, queued
// before the save.
int EditFreqPeriod(Works* works, const MenuItemRow& row, int key);
void ShowFreqPeriod(Works* works, const MenuItemRow& row, char* out, bool editing);

// Switches: the keys but ENTER turn a setting over, ENTER saves it (menu_item_switches.cpp).
int EditPeakActivation(Works* works, const MenuItemRow& row, int key);
void ShowPeakActivation(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditEnableTune(Works* works, const MenuItemRow& row, int key);
void ShowEnableTune(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditAtuInstalled(Works* works, const MenuItemRow& row, int key);
void ShowAtuInstalled(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditNebPttOut(Works* works, const MenuItemRow& row, int key);
void ShowNebPttOut(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditPowersUnit(Works* works, const MenuItemRow& row, int key);
void ShowPowersUnit(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditTemperaturesUnit(Works* works, const MenuItemRow& row, int key);
void ShowTemperaturesUnit(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditWaterfallEnable(Works* works, const MenuItemRow& row, int key);
void ShowWaterfallEnable(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditWaterfallPosition(Works* works, const MenuItemRow& row, int key);
void ShowWaterfallPosition(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditWaterfallScroll(Works* works, const MenuItemRow& row, int key);
void ShowWaterfallScroll(Works* works, const MenuItemRow& row, char* out, bool editing);

// Items that open a page, choose, edit an address or start a service action (menu_item_service.cpp).
int EditRxFilters(Works* works, const MenuItemRow& row, int key);
// Matches MenuItemRow::show, as every show handler must to fit the item table. The row is const,
// so a handler keeps its state elsewhere, in works or in globals.
void ShowRxFilters(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditUseMode(Works* works, const MenuItemRow& row, int key);
void ShowUseMode(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditRemotePassword(Works* works, const MenuItemRow& row, int key);
void ShowRemotePassword(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditSpectrumSettings(Works* works, const MenuItemRow& row, int key);
void ShowSpectrumSettings(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditLanIp(Works* works, const MenuItemRow& row, int key);
// The four address items share one LAN_vect and LAN_idx pair, which follows the address item shown
// last, so the editing screen relies on the show handler having run first.
void ShowLanIp(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditLanSubnet(Works* works, const MenuItemRow& row, int key);
void ShowLanSubnet(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditLanGateway(Works* works, const MenuItemRow& row, int key);
void ShowLanGateway(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditLanDns(Works* works, const MenuItemRow& row, int key);
void ShowLanDns(Works* works, const MenuItemRow& row, char* out, bool editing);
// Matches MenuItemRow::edit; a return of 1 lets the key repeat while held, which matters for items
// where a key starts something.
int EditFactoryDefault(Works* works, const MenuItemRow& row, int key);
void ShowFactoryDefault(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditRemoteService(Works* works, const MenuItemRow& row, int key);
void ShowRemoteService(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditUiUpdate(Works* works, const MenuItemRow& row, int key);
void ShowUiUpdate(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditFirmwareUpdate(Works* works, const MenuItemRow& row, int key);
void ShowFirmwareUpdate(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditTurnOffHardware(Works* works, const MenuItemRow& row, int key);
void ShowTurnOffHardware(Works* works, const MenuItemRow& row, char* out, bool editing);
int EditAdvancedDefault(Works* works, const MenuItemRow& row, int key);
void ShowAdvancedDefault(Works* works, const MenuItemRow& row, char* out, bool editing);
