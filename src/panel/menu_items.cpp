// The settings menu's items in one table, read by the item editor's keys and the items' texts.
#include "panel/menu_items.h"

#include <cstdio>

#include "panel/menu_item_edits.h"
#include "record/bank_state.h"
#include "record/panel_state.h"
#include "record/works.h"

namespace {

// Limits for the rows whose value is not stepped through a range: the Switch, Choice, Action and
// Address items. Their handlers leave the row argument unnamed, so they never read these numbers.
// Number and Ring rows carry limits of their own, held as integers, with the last figure giving
// the units in one displayed unit: Long Press Time {3, 50, 1, 10} runs from 3 / 10 = 0.3 s to 50 /
// 10 = 5.0 s in steps of 0.1 s.
constexpr ItemLimits kNone{0, 0, 0, 1};

// One row per item, in the order of the list: index, list number, group, label, editor, limits
// (low, high, step, per unit), the settings key of the value, and the handlers.
constexpr MenuItemRow kRows[kMenuItems] = {
    {SettingsItem::MaxBanks, 1, "MEMORY BANKS", "Max Banks Number", ItemEditor::Number, {2, kBankCount, 1, 1},
     "MAXbank", EditMaxBanks, ShowMaxBanks},
    // ENTER with the choice opens the filter list.
    {SettingsItem::RxFilters, 2, "FILTERS", "Rx Filters Settings", ItemEditor::Choice, kNone,
     nullptr, EditRxFilters, ShowRxFilters},
    // ENTER switches remote operation by the setting.
    {SettingsItem::UseMode, 5, "MODALITY", "Use Mode", ItemEditor::Action, kNone,
     "LocalRemote", EditUseMode, ShowUseMode},
    // ENTER with the choice makes a new passphrase.
    {SettingsItem::RemotePassword, 6, "MODALITY", "Remote Password", ItemEditor::Choice, kNone,
     "Passphrase", EditRemotePassword, ShowRemotePassword},
    // 0.3 .. 5.0 s.
    {SettingsItem::LongPressTime, 10, "TIME", "Long Press Time", ItemEditor::Number, {3, 50, 1, 10},
     "BTN_longpress_Time", EditLongPressTime, ShowLongPressTime},
    // The six delays.
    {SettingsItem::ScreensaverTimeout, 11, "TIME", "Screensaver Timeout", ItemEditor::Ring, {0, 5, 1, 1},
     "SaveScreenIdx", EditScreensaverTimeout, ShowScreensaverTimeout},
    {SettingsItem::PeakActivation, 15, "PEAK POWER METER", "Activation", ItemEditor::Switch, kNone,
     "EnablePwrPeak", EditPeakActivation, ShowPeakActivation},
    // In ms.
    {SettingsItem::PeakReleaseTime, 16, "PEAK POWER METER", "Release Time", ItemEditor::Number, {0, 5000, 10, 1},
     "Peak_Time", EditPeakReleaseTime, ShowPeakReleaseTime},
    {SettingsItem::EnableTune, 20, "TUNE", "Enable Tune", ItemEditor::Switch, kNone,
     "AutoTuneMode", EditEnableTune, ShowEnableTune},
    // 0, 2, 3, 5 dB.
    {SettingsItem::ForceAttenuator, 21, "TUNE", "Force Attenuator", ItemEditor::Ring, {0, 3, 1, 1},
     "AttenuatorTune", EditForceAttenuator, ShowForceAttenuator},
    // 0 off, else 1.00 .. 10.00.
    {SettingsItem::TargetSwr, 22, "TUNE", "Target SWR (0=Off)", ItemEditor::Number, {100, 1000, 1, 100},
     "SWRescAutoTune", EditTargetSwr, ShowTargetSwr},
    // The five timeouts, + the longer.
    {SettingsItem::AutoTuneTimeout, 23, "TUNE", "Auto Tune Timeout", ItemEditor::Number, {0, 4, 1, 1},
     "AutoTuneMaxCicli", EditAutoTuneTimeout, ShowAutoTuneTimeout},
    {SettingsItem::AtuInstalled, 24, "TUNE", "ATU Installed", ItemEditor::Switch, kNone,
     "TUNEenabled", EditAtuInstalled, ShowAtuInstalled},
    {SettingsItem::NebPttOut, 25, "TUNE", "Neb PttOut (menu 56)", ItemEditor::Switch, kNone,
     "TUNEpttout", EditNebPttOut, ShowNebPttOut},
    {SettingsItem::PowersUnit, 30, "MAIN WINDOW", "Powers Unit", ItemEditor::Switch, kNone,
     "PowerUnits", EditPowersUnit, ShowPowersUnit},
    {SettingsItem::TemperaturesUnit, 31, "MAIN WINDOW", "Temperatures Unit", ItemEditor::Switch, kNone,
     "TempMode", EditTemperaturesUnit, ShowTemperaturesUnit},
    // 0 off, else the layout.
    {SettingsItem::ViewOnTx, 32, "MAIN WINDOW", "View on TX", ItemEditor::Number, {0, 5, 1, 1},
     "ViewTX", EditViewOnTx, ShowViewOnTx},
    // ENTER with the choice opens the spectrum settings list.
    {SettingsItem::SpectrumSettings, 40, "PLOT", "Spectrum Settings", ItemEditor::Choice, kNone,
     nullptr, EditSpectrumSettings, ShowSpectrumSettings},
    {SettingsItem::WaterfallEnable, 45, "PLOT", "Waterfall Enable", ItemEditor::Switch, kNone,
     "WTenable", EditWaterfallEnable, ShowWaterfallEnable},
    {SettingsItem::WaterfallPosition, 46, "PLOT", "Waterfall Position", ItemEditor::Switch, kNone,
     "WTposition", EditWaterfallPosition, ShowWaterfallPosition},
    {SettingsItem::WaterfallScroll, 47, "PLOT", "Waterfall Scroll", ItemEditor::Switch, kNone,
     "WTscroll", EditWaterfallScroll, ShowWaterfallScroll},
    {SettingsItem::WaterfallMax, 48, "PLOT", "Waterfall Max dBm", ItemEditor::Number, {-200, 200, 1, 1},
     "WTmaxVal", EditWaterfallMax, ShowWaterfallMax},
    {SettingsItem::WaterfallMin, 49, "PLOT", "Waterfall Min dBm", ItemEditor::Number, {-200, 200, 1, 1},
     "WTminVal", EditWaterfallMin, ShowWaterfallMin},
    // ENTER saves the LAN settings.
    {SettingsItem::LanIp, 50, "LAN", "IP", ItemEditor::Address, kNone, nullptr, EditLanIp, ShowLanIp},
    {SettingsItem::LanSubnet, 51, "LAN", "Subnet", ItemEditor::Address, kNone, nullptr, EditLanSubnet, ShowLanSubnet},
    {SettingsItem::LanGateway, 52, "LAN", "Gateway", ItemEditor::Address, kNone,
     nullptr, EditLanGateway, ShowLanGateway},
    {SettingsItem::LanDns, 53, "LAN", "DNS", ItemEditor::Address, kNone, nullptr, EditLanDns, ShowLanDns},
    // In tenths of a degree; the range is the settings' own.
    {SettingsItem::P1AlarmSetPoint, 60, "TEMPERATURE", "P1 Alarm Set Point", ItemEditor::Number, {0, 0, 1, 10},
     "MaxTemperature", EditP1AlarmSetPoint, ShowP1AlarmSetPoint},
    {SettingsItem::P2AlarmSetPoint, 61, "TEMPERATURE", "P2 Alarm Set Point", ItemEditor::Number, {0, 0, 1, 10},
     "MaxTemperature2", EditP2AlarmSetPoint, ShowP2AlarmSetPoint},
    // Of the three modes the menu offers two.
    {SettingsItem::FanWorkMode, 65, "FAN CONTROL", "Work Mode", ItemEditor::Ring, {0, 1, 1, 1},
     "FANmode", EditFanWorkMode, ShowFanWorkMode},
    // In ms.
    {SettingsItem::FreqPeriod, 70, "FREQ", "Period", ItemEditor::Number, {10, 10000, 10, 1},
     "FreqPeriodTime", EditFreqPeriod, ShowFreqPeriod},
    {SettingsItem::FactoryDefault, 90, "SERVICE", "Factory Default", ItemEditor::Choice, kNone,
     nullptr, EditFactoryDefault, ShowFactoryDefault},
    {SettingsItem::RemoteService, 91, "SERVICE", "Remote Service", ItemEditor::Action, kNone,
     nullptr, EditRemoteService, ShowRemoteService},
    {SettingsItem::UiUpdate, 92, "SERVICE", "Software Update (UI)", ItemEditor::Action, kNone,
     nullptr, EditUiUpdate, ShowUiUpdate},
    {SettingsItem::FirmwareUpdate, 93, "SERVICE", "Firmware Update", ItemEditor::Action, kNone,
     nullptr, EditFirmwareUpdate, ShowFirmwareUpdate},
    {SettingsItem::TurnOffHardware, 94, "SERVICE", "Turn Off Hardware", ItemEditor::Choice, kNone,
     nullptr, EditTurnOffHardware, ShowTurnOffHardware},
    // Shown with the advanced menu only.
    {SettingsItem::AdvancedDefault, 95, "SERVICE", "Advanced Default", ItemEditor::Choice, kNone,
     nullptr, EditAdvancedDefault, ShowAdvancedDefault},
};

// Runs at compile time only, for the static_assert below. The table is indexed by position, while
// MenuItemOf looks a row up by MenuIndex of its item, so the two must agree or a key would reach
// another item's handler. The list number plays no part: Use Mode is the third row, so its index
// must be 2, although the list shows it as 5.
constexpr bool RowsInOrder() {
  // The bound is the declared size of the array, not the number of rows written. Rows left out at
  // the end would still compile as zeroed entries with null handlers, so the loop visits those
  // places too.
  for (int i = 0; i < kMenuItems; ++i)
    if (MenuIndex(kRows[i].item) != i) return false;
  return true;
}
// A new item needs its row at the place MenuIndex gives it. A row inserted or moved without the
// matching change to the index stops the build here.
static_assert(RowsInOrder(), "every row sits at its item's index");

}  // namespace

// Both ends are checked because callers pass indexes held in shared state: with 37 items, 0 and 36
// give a row, -1 and 37 give nullptr. The pointer leads into the constant table, so it stays valid
// for the whole run and is not to be freed.
const MenuItemRow* MenuItemAt(int index) { return index >= 0 && index < kMenuItems ? &kRows[index] : nullptr; }

// Hands the key to the selected row's edit handler and passes its answer back unchanged. An
// address item returns 1 for the cursor and octet keys, so these may repeat while held, and 0 for
// ENTER, so a held key does not save again and again. The on/off items return 0 for every key,
// which keeps a held key from flipping them back and forth.
int ModifyParameter(Works* w, int key) {
  // The selection is read once, so the range check and the handler work on the same item even if
  // it changes meanwhile.
  const MenuItemRow* row = MenuItemAt(w->MenuItem.load());
  // The handler gets its own row as well, which lets one that steps a number take its limits from
  // the table. With no row the key is dropped and 0 stops any repeat.
  return row != nullptr ? row->edit(w, *row, key) : 0;
}

// The item is an argument and not the selected one, because the menu page also asks for the
// neighbours above and below. The call can do more than write text: an address item's show handler
// points LAN_vect and LAN_idx at its octets and cursor, so the last address item formatted is the
// one the editor draws.
void LoadParameterMenu(Works* w, char* out, int item) {
  const MenuItemRow* row = MenuItemAt(item);
  if (row == nullptr) {
    // Callers may draw the buffer without a test, so an unknown item must still leave a terminated
    // text in it. A single space shows as nothing.
    snprintf(out, kItemTextSize, " ");
    return;
  }
  // The flag depends on the open screen alone. Remote Password shows the passphrase in the list,
  // but "Generate" or "Exit" once the editor is open.
  row->show(w, *row, out, w->screen.load() == Screen::MenuEdit);
}
