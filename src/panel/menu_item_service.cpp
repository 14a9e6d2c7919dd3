// The handlers of the menu items that open a page, choose, edit an address or start a service action, each with the text it shows.
#include "display/png_image.h"
#include "panel/lan_octets.h"
#include "panel/menu_item_edits.h"
#include "panel/parameter_edit.h"
#include "panel/service_actions.h"
#include "panel/work_image.h"
#include "record/setup.h"
#include "record/update_markers.h"
#include "record/works.h"
#include "system/lan_settings.h"

namespace {

// A yes/no choice: the keys but ENTER turn it over; ENTER starts `act` when it is yes.
int EditChoice(Works* w, int key, std::atomic<uint8_t>& choice, void (*act)(Works*)) {
  if (key != kEditEnter) Toggle01(choice);
  else if (choice.load() == 1) act(w);
  return 0;
}

// A full-page view the item opens on ENTER when its choice is set (then `open` prepares it),
// and closes on ENTER otherwise.
void OpenOrCloseView(Works* w, bool chosen, uint8_t view, void (*open)(Works*)) {
  if (chosen) {
    w->ScreenFlags.fetch_or(view);
    LoadBackgroundPicture(w, "statusB");
    open(w);
  } else {
    w->ScreenFlags.fetch_and(static_cast<uint8_t>(~view));
    SetWorkImg(w);
  }
}

// An address item: < > move the cursor, + - change the octet at it, ENTER saves the LAN settings.
int EditAddress(Works* w, int key, std::atomic<int32_t>& cursor, uint8_t* octets) {
  if (key == kEditEnter) {
    NoteSave(w, SaveLanParam(w) == 0, kSaveFailLan);
    return 0;
  }
  cursor = ModifyIP(key, cursor.load(), octets);
  return 1;
}

// The value of an address item: its text rebuilt from the octets, and the editing cursor.
void ShowAddress(char* out, char* text, uint8_t* octets, std::atomic<int32_t>* cursor) {
  SplitAddrInv(text, octets);
  ShowValue(out, "%s", text);
  LAN_vect = octets;
  LAN_idx = cursor;
}

}  // namespace

int EditRxFilters(Works* w, const MenuItemRow&, int key) {
  if (key != kEditEnter) {
    Toggle01(w->FilterMenuChoice);
    return 0;
  }
  OpenOrCloseView(w, w->FilterMenuChoice.load() == 1, kViewFilters, [](Works* x) { x->FilterMenuChoice = 0; });
  return 0;
}
void ShowRxFilters(Works* w, const MenuItemRow&, char* out, bool editing) {
  ShowValue(out, "%s", editing ? (w->FilterMenuChoice.load() != 0 ? "Modify" : "Exit") : " ");
}

// The setting is turned over in memory; ENTER switches remote operation on or off by it.
int EditUseMode(Works* w, const MenuItemRow&, int key) {
  if (key == kEditEnter) SwitchRemoteOperation(w);
  else Toggle01(w->LocalRemote);
  return 0;
}
void ShowUseMode(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", w->LocalRemote.load() == 1 ? "Remote" : "Local");
}

int EditRemotePassword(Works* w, const MenuItemRow&, int key) {
  return EditChoice(w, key, w->PassphraseChoice, [](Works* x) {
    NoteSave(x, GenerateNewPassPhrase(x), kSaveFailSettings);
    x->PassphraseChoice = 0;
  });
}
void ShowRemotePassword(Works* w, const MenuItemRow&, char* out, bool editing) {
  if (editing) ShowValue(out, "%s", w->PassphraseChoice.load() != 0 ? "Generate" : "Exit");
  else ShowValue(out, "%s", w->Passphrase);
}

int EditSpectrumSettings(Works* w, const MenuItemRow&, int key) {
  if (key != kEditEnter) {
    w->PlotFlags.fetch_xor(0x01);
    return 0;
  }
  OpenOrCloseView(w, (w->PlotFlags.load() & 0x01) != 0, kViewSpectrum, [](Works* x) {
    x->PlotRow = 0;
    x->PlotField = 0;
  });
  return 0;
}
void ShowSpectrumSettings(Works* w, const MenuItemRow&, char* out, bool editing) {
  ShowValue(out, "%s", editing ? ((w->PlotFlags.load() & 1) != 0 ? "Modify" : "Exit") : " ");
}

int EditLanIp(Works* w, const MenuItemRow&, int key) { return EditAddress(w, key, w->CntIP, IP_v); }
void ShowLanIp(Works* w, const MenuItemRow&, char* out, bool) { ShowAddress(out, IP, IP_v, &w->CntIP); }

int EditLanSubnet(Works* w, const MenuItemRow&, int key) { return EditAddress(w, key, w->CntNetMask, NetMask_v); }
void ShowLanSubnet(Works* w, const MenuItemRow&, char* out, bool) {
  ShowAddress(out, NetMask, NetMask_v, &w->CntNetMask);
}

int EditLanGateway(Works* w, const MenuItemRow&, int key) { return EditAddress(w, key, w->CntGateway, Gateway_v); }
void ShowLanGateway(Works* w, const MenuItemRow&, char* out, bool) {
  ShowAddress(out, Gateway, Gateway_v, &w->CntGateway);
}

int EditLanDns(Works* w, const MenuItemRow&, int key) { return EditAddress(w, key, w->CntDNS, DNS_v); }
void ShowLanDns(Works* w, const MenuItemRow&, char* out, bool) { ShowAddress(out, DNS, DNS_v, &w->CntDNS); }

int EditFactoryDefault(Works* w, const MenuItemRow&, int key) {
  return EditChoice(w, key, w->FactoryDefaultChoice, InitVar_Default);
}
void ShowFactoryDefault(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", w->FactoryDefaultChoice.load() != 0 ? "Set Default" : "No Default");
}

int EditRemoteService(Works* w, const MenuItemRow&, int key) {
  if (key == kEditEnter) StartRemoteService(w);
  else w->ServiceFlags.fetch_xor(kServiceRemoteArmed);
  return 0;
}
void ShowRemoteService(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", OnOff((w->ServiceFlags.load() & kServiceRemoteArmed) != 0));
}

// Arming removes the update markers first.
int EditUiUpdate(Works* w, const MenuItemRow&, int key) {
  if (key == kEditEnter) {
    StartUiUpdate(w);
  } else if ((w->ServiceFlags.load() & kServiceUiUpdateArmed) == 0) {
    DeleteLastGoodLink();
    w->ServiceFlags.fetch_or(kServiceUiUpdateArmed);
  } else {
    w->ServiceFlags.fetch_and(static_cast<uint8_t>(~kServiceUiUpdateArmed));
  }
  return 0;
}
void ShowUiUpdate(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", OnOff((w->ServiceFlags.load() & kServiceUiUpdateArmed) != 0));
}

int EditFirmwareUpdate(Works* w, const MenuItemRow&, int key) {
  if (key == kEditEnter) StartFirmwareUpdate(w);
  else w->ServiceFlags.fetch_xor(kServiceFirmwareArmed);
  return 0;
}
void ShowFirmwareUpdate(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", OnOff((w->ServiceFlags.load() & kServiceFirmwareArmed) != 0));
}

// The power micro-controller takes the byte on its next pass.
int EditTurnOffHardware(Works* w, const MenuItemRow&, int key) {
  return EditChoice(w, key, w->TurnOffChoice, [](Works* x) { x->tinyCmd = 0x85; });
}
void ShowTurnOffHardware(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", OnOff(w->TurnOffChoice.load() != 0));
}

int EditAdvancedDefault(Works* w, const MenuItemRow&, int key) {
  return EditChoice(w, key, w->AdvancedDefaultChoice, AdvancedDefault);
}
void ShowAdvancedDefault(Works* w, const MenuItemRow&, char* out, bool) {
  ShowValue(out, "%s", w->AdvancedDefaultChoice.load() != 0 ? "Set Default" : "No Default");
}
