// What the settings menu knows of one item: its index, list number, names, editor, limits, settings key and handlers.
#pragma once

#include <cstdint>

struct Works;

constexpr int kMenuItems = 37;
constexpr int kItemTextSize = 20;  // an item's shown value and its terminator

// The items by their index (MenuItem), in the order of the list.
enum class SettingsItem : int32_t {
  MaxBanks = 0,
  RxFilters = 1,
  UseMode = 2,
  RemotePassword = 3,
  LongPressTime = 4,
  ScreensaverTimeout = 5,
  PeakActivation = 6,
  PeakReleaseTime = 7,
  EnableTune = 8,
  ForceAttenuator = 9,
  TargetSwr = 10,
  AutoTuneTimeout = 11,
  AtuInstalled = 12,
  NebPttOut = 13,
  PowersUnit = 14,
  TemperaturesUnit = 15,
  ViewOnTx = 16,
  SpectrumSettings = 17,
  WaterfallEnable = 18,
  WaterfallPosition = 19,
  WaterfallScroll = 20,
  WaterfallMax = 21,
  WaterfallMin = 22,
  LanIp = 23,
  LanSubnet = 24,
  LanGateway = 25,
  LanDns = 26,
  P1AlarmSetPoint = 27,
  P2AlarmSetPoint = 28,
  FanWorkMode = 29,
  FreqPeriod = 30,
  FactoryDefault = 31,
  RemoteService = 32,
  UiUpdate = 33,
  FirmwareUpdate = 34,
  TurnOffHardware = 35,
  AdvancedDefault = 36,
};
constexpr int MenuIndex(SettingsItem item) { return static_cast<int>(item); }

// Keys of the menu item editing screen as the item handlers take them.
enum EditKey : int { kEditEnter = 0, kEditMinus = 1, kEditPlus = 2, kEditLeft = 3, kEditRight = 4 };

// How the editing keys act on an item.
enum class ItemEditor : uint8_t {
  Number,   // + and - step a number inside its limits
  Ring,     // the keys go round the values low..high
  Switch,   // the keys but ENTER turn a setting over; ENTER saves it
  Choice,   // the keys but ENTER turn a yes/no choice over; ENTER acts on yes
  Address,  // a dotted IPv4 address: < > move between its octets, + - change one, ENTER saves it
  Action,   // the keys but ENTER arm a service action; ENTER starts it
};

// The range of a Number or Ring item and its step, in whole steps of 1/perUnit of the value
// (Long Press Time: tenths of a second). high not above low: the row gives no range (the alarm set
// points take theirs from the settings); items that step nothing hold {0, 0, 0, 1}.
struct ItemLimits {
  int32_t low, high, step, perUnit;
};

struct MenuItemRow {
  SettingsItem item;
  int32_t listNumber;       // shown before the item in the list ("%d -")
  const char* group;        // group title, upper case
  const char* label;        // up to 20 characters
  ItemEditor editor;
  ItemLimits limits;
  const char* settingsKey;  // the settings file's key of the value; nullptr when it has none
  // One key of the editing screen (EditKey); returns 1 when the key may repeat while held.
  int (*edit)(Works* works, const MenuItemRow& row, int key);
  // The value's text into out (kItemTextSize bytes); editing: as the editing screen shows it.
  void (*show)(Works* works, const MenuItemRow& row, char* out, bool editing);
};
