// The handlers of the menu items that turn a setting over, each with the text it shows.
#include "panel/menu_item_edits.h"
#include "panel/service_actions.h"
#include "platform/log.h"
#include "record/works.h"

namespace {

// A switch: ENTER saves, every other key turns it over.
int EditToggle(Works* w, int key, std::atomic<uint8_t>& v) {
  if (key == kEditEnter) SaveSettings(w);
  else Toggle01(v);
  return 0;
}

// A switch kept in bits of a field: ENTER saves, every other key turns the bits over.
int EditBits(Works* w, int key, std::atomic<uint8_t>& v, uint8_t bits) {
  if (key == kEditEnter) SaveSettings(w);
  else v.fetch_xor(bits);
  return 0;
}

// A spectrum flag (bit `menuBit`) confirmed into the bit the display follows (`liveBit`), then a
// new layout asked for (bit 7). The supervisor clears the request and settings loads change other
// bits of the same flags meanwhile: each change here is one atomic bit operation, so that none of
// theirs is written back over, and the request comes after the bit it is for.
int EditSpectrumBit(Works* w, int key, uint8_t menuBit, uint8_t liveBit) {
  if (key != kEditEnter) {
    w->SpectrumFlags.fetch_xor(menuBit);
    return 0;
  }
  if ((w->SpectrumFlags.load() & menuBit) != 0)
    w->SpectrumFlags.fetch_or(liveBit);
  else
    w->SpectrumFlags.fetch_and(static_cast<uint8_t>(~liveBit));
  w->SpectrumFlags.fetch_or(0x80);
  SaveSettings(w);
  return 0;
}

}  // namespace

int EditPeakActivation(Works* w, const MenuItemRow&, int key) { return EditToggle(w, key, w->EnablePwrPeak); }
void ShowPeakActivation(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", OnOff(w->EnablePwrPeak.load() != 0));
}

// Bit 0 of AutoTuneMode: the keys but ENTER set it to 1 when the bit is clear, else to 0.
int EditEnableTune(Works* w, const MenuItemRow&, int key) {
  if (key == kEditEnter) SaveSettings(w);
  else w->AutoTuneMode = (w->AutoTuneMode.load() & 1) == 0 ? 1 : 0;
  return 0;
}
void ShowEnableTune(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", OnOff((w->AutoTuneMode.load() & 1) != 0));
}

// Bit 7 of TUNEenabled: set when no tuner is installed.
int EditAtuInstalled(Works* w, const MenuItemRow&, int key) {
  EditBits(w, key, w->TUNEenabled, 0x80);
  if (key != kEditEnter) LogProgress("----------> SAVE ATU: 0x%0X\n", w->TUNEenabled.load());
  return 0;
}
void ShowAtuInstalled(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", (w->TUNEenabled.load() & 0x80) != 0 ? "No" : "Yes");
}

int EditNebPttOut(Works* w, const MenuItemRow&, int key) { return EditBits(w, key, w->TUNEpttout, 0x01); }
void ShowNebPttOut(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", (w->TUNEpttout.load() & 1) != 0 ? "Force To No" : "Not Force");
}

int EditPowersUnit(Works* w, const MenuItemRow&, int key) { return EditToggle(w, key, w->PowerUnits); }
void ShowPowersUnit(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", w->PowerUnits.load() == 0 ? "Watt" : "dBm");
}

int EditTemperaturesUnit(Works* w, const MenuItemRow&, int key) { return EditToggle(w, key, w->TempMode); }
void ShowTemperaturesUnit(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", w->TempMode.load() == 0 ? "Celsius" : "Fahrenheit");
}

int EditWaterfallEnable(Works* w, const MenuItemRow&, int key) { return EditSpectrumBit(w, key, 0x10, 0x01); }
void ShowWaterfallEnable(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", OnOff((w->SpectrumFlags.load() & 0x10) != 0));
}

int EditWaterfallPosition(Works* w, const MenuItemRow&, int key) { return EditSpectrumBit(w, key, 0x20, 0x02); }
void ShowWaterfallPosition(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", (w->SpectrumFlags.load() & 0x20) != 0 ? "Top" : "Bottom");
}

// ENTER asks the spectrum for a new layout too.
int EditWaterfallScroll(Works* w, const MenuItemRow&, int key) {
  if (key == kEditEnter) w->SpectrumFlags.fetch_or(0x80);
  return EditToggle(w, key, w->WTscroll);
}
void ShowWaterfallScroll(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", w->WTscroll.load() == 0 ? "Up" : "Down");
}
