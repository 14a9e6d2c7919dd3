// Every settings menu item under each of the five editing keys: what the key changes in the record
// and the settings, whether it saves, what the item then shows and whether the key repeats.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "panel/lan_octets.h"
#include "panel/menu_items.h"
#include "panel/menu_model.h"
#include "panel/parameter_edit.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "record/globals.h"
#include "record/setup.h"
#include "system/lan_settings.h"
#include "test_support.h"

namespace {

using Setter = std::function<void(Works*)>;

// What one key does to one item: the item's text afterwards, the result (1: the key repeats
// while held), the file it wrote ("settings", "LAN" or ""), and every value that changed as
// "name: value" in the order of Snapshot, joined by ", " ("" when nothing changed).
struct Outcome {
  const char* text;
  int repeat;
  const char* writes;
  const char* changes;
};

// One item from its start state, under < > - + ENTER, each key from the same start.
struct ItemRow {
  int item;
  Setter start;
  Outcome left, right, minus, plus, enter;
};

// The LAN file holds other addresses than the octets of the start state: a LAN save shows in it.
constexpr const char kLanFile[] =
    "auto eth0\niface eth0 inet static\naddress 10.0.0.5\nnetmask 255.0.0.0\ngateway 10.0.0.1\n"
    "dns-nameservers 1.1.1.1\n";

std::string Octets(const uint8_t* o) {
  char text[20];
  snprintf(text, sizeof text, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
  return text;
}

// Every settings value as the file would hold it, then the record's fields the menu items change
// besides the settings, and the commands queued for the amplifier.
std::vector<std::pair<std::string, std::string>> Snapshot(Works* w) {
  std::vector<std::pair<std::string, std::string>> values;
  static char file[kSetupFileMax];
  FormatSetup(w, file, sizeof file);
  for (const std::string& line : SplitLines(file)) {
    size_t colon = line.find(": ");
    if (colon != std::string::npos) values.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  auto add = [&](const char* name, long v) { values.emplace_back(name, std::to_string(v)); };
  add("FilterMenuChoice", w->FilterMenuChoice.load());
  add("PassphraseChoice", w->PassphraseChoice.load());
  add("FactoryDefaultChoice", w->FactoryDefaultChoice.load());
  add("TurnOffChoice", w->TurnOffChoice.load());
  add("AdvancedDefaultChoice", w->AdvancedDefaultChoice.load());
  add("PlotFlags", w->PlotFlags.load());
  add("PlotRow", w->PlotRow.load());
  add("PlotField", w->PlotField.load());
  add("ServiceFlags", w->ServiceFlags.load());
  add("ScreenFlags", w->ScreenFlags.load());
  add("NoticeFlags", w->NoticeFlags.load());
  add("SpectrumFlags", w->SpectrumFlags.load());
  add("FanModeChanged", w->FanModeChanged.load());
  add("RemoteError", w->RemoteError.load());
  add("tinyCmd", w->tinyCmd.load());
  add("SaveFailed", w->SaveFailed.load());
  add("screen", static_cast<long>(w->screen.load()));
  values.emplace_back("IP_v", Octets(IP_v));
  values.emplace_back("NetMask_v", Octets(NetMask_v));
  values.emplace_back("Gateway_v", Octets(Gateway_v));
  values.emplace_back("DNS_v", Octets(DNS_v));
  add("CntIP", w->CntIP.load());
  add("CntNetMask", w->CntNetMask.load());
  add("CntGateway", w->CntGateway.load());
  add("CntDNS", w->CntDNS.load());
  std::string queued;
  for (int cmd : DrainQueue(w)) queued += (queued.empty() ? "" : " ") + std::to_string(cmd);
  values.emplace_back("queued", queued);
  return values;
}

std::string Changes(const std::vector<std::pair<std::string, std::string>>& before,
                    const std::vector<std::pair<std::string, std::string>>& after) {
  std::string out;
  for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (!out.empty()) out += ", ";
    out += after[i].first + ": " + after[i].second;
  }
  return out;
}

// The editing screen with the item's start state, every other setting at its default, on a board
// root of its own with a LAN settings file.
struct ItemUnderEdit {
  explicit ItemUnderEdit(const ItemRow& row) {
    root.WriteFile(kInterfacesPath, kLanFile);
    TIME_LONG_PRESS = 1.0;
    TimerPeakSec = 3000;
    const uint8_t ip[4] = {192, 168, 1, 100}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 1, 1},
                  dns[4] = {8, 8, 8, 8};
    memcpy(IP_v, ip, 4);
    memcpy(NetMask_v, mask, 4);
    memcpy(Gateway_v, gw, 4);
    memcpy(DNS_v, dns, 4);
    w->CntIP = w->CntNetMask = w->CntGateway = w->CntDNS = 3;
    w->errorFlags = 0;
    w->screen = Screen::MenuEdit;
    InitMenuNova(w.get());
    w->MenuItem = row.item;
    row.start(w.get());
    DrainQueue(w.get());
  }
  ~ItemUnderEdit() {
    TIME_LONG_PRESS = 0.5;
    TimerPeakSec = 3000;
    UseBoardCommands();
  }
  std::string Text() {
    char out[64] = {};
    LoadParameterMenu(w.get(), out, w->MenuItem.load());
    return out;
  }
  TempBoardRoot root;
  TestWorks w;
};

Setter Set(std::function<void(Works*)> f) { return f; }
Setter Nothing() {
  return [](Works*) {};
}

// Start states in the middle of each range, so that one key shows its step; the choices and the
// service switches off, so that ENTER starts nothing.
const std::vector<ItemRow>& Rows() {
  static const std::vector<ItemRow> rows = {
      {0, Set([](Works* w) { w->MAXbank = 10; }),
       {"10", 0, "settings", ""}, {"10", 0, "settings", ""},
       {"9", 0, "", "MAXbank: 9"}, {"11", 0, "", "MAXbank: 11"},
       {"10", 0, "settings", ""}},
      {1, Set([](Works* w) { w->FilterMenuChoice = 0; }),
       {"Modify", 0, "", "FilterMenuChoice: 1"}, {"Modify", 0, "", "FilterMenuChoice: 1"},
       {"Modify", 0, "", "FilterMenuChoice: 1"}, {"Modify", 0, "", "FilterMenuChoice: 1"},
       {"Exit", 0, "", ""}},
      {2, Set([](Works* w) { w->LocalRemote = 0; }),
       {"Remote", 0, "", "LocalRemote: 1"}, {"Remote", 0, "", "LocalRemote: 1"},
       {"Remote", 0, "", "LocalRemote: 1"}, {"Remote", 0, "", "LocalRemote: 1"},
       {"Local", 0, "settings", ""}},
      {3, Set([](Works* w) { w->PassphraseChoice = 0; }),
       {"Generate", 0, "", "PassphraseChoice: 1"}, {"Generate", 0, "", "PassphraseChoice: 1"},
       {"Generate", 0, "", "PassphraseChoice: 1"}, {"Generate", 0, "", "PassphraseChoice: 1"},
       {"Exit", 0, "", ""}},
      {4, Nothing(),
       {"1.0sec", 0, "settings", ""}, {"1.0sec", 0, "settings", ""},
       {"0.9sec", 0, "", "BTN_longpress_Time: 9"}, {"1.1sec", 0, "", "BTN_longpress_Time: 11"},
       {"1.0sec", 0, "settings", ""}},
      {5, Set([](Works* w) { w->SaveScreenIdx = 2; }),
       {"20min", 0, "", ""}, {"20min", 0, "", ""},
       {"10min", 0, "", "SaveScreenIdx: 1"}, {"30min", 0, "", "SaveScreenIdx: 3"},
       {"20min", 0, "settings", ""}},
      {6, Set([](Works* w) { w->EnablePwrPeak = 0; }),
       {"ON", 0, "", "EnablePwrPeak: 1"}, {"ON", 0, "", "EnablePwrPeak: 1"},
       {"ON", 0, "", "EnablePwrPeak: 1"}, {"ON", 0, "", "EnablePwrPeak: 1"},
       {"OFF", 0, "settings", ""}},
      {7, Nothing(),
       {"3000ms", 0, "settings", ""}, {"3000ms", 0, "settings", ""},
       {"2990ms", 1, "", "Peak_Time: 2990"}, {"3010ms", 1, "", "Peak_Time: 3010"},
       {"3000ms", 0, "settings", ""}},
      {8, Set([](Works* w) { w->AutoTuneMode = 0; }),
       {"ON", 0, "", "AutoTuneMode: 1"}, {"ON", 0, "", "AutoTuneMode: 1"},
       {"ON", 0, "", "AutoTuneMode: 1"}, {"ON", 0, "", "AutoTuneMode: 1"},
       {"OFF", 0, "settings", ""}},
      {9, Set([](Works* w) { w->AttenuatorTune = 1; }),
       {"3dB", 0, "", "AttenuatorTune: 2"}, {"3dB", 0, "", "AttenuatorTune: 2"},
       {"3dB", 0, "", "AttenuatorTune: 2"}, {"3dB", 0, "", "AttenuatorTune: 2"},
       {"2dB", 0, "settings", ""}},
      {10, Set([](Works* w) { w->SWRescAutoTune = 2.5f; }),
       {"2.50", 1, "", ""}, {"2.50", 1, "", ""},
       {"2.49", 1, "", "SWRescAutoTune: 249"}, {"2.51", 1, "", "SWRescAutoTune: 251"},
       {"2.50", 0, "settings", ""}},
      {11, Set([](Works* w) { w->AutoTuneMaxCicli = 2; }),
       {"15sec", 0, "", ""}, {"15sec", 0, "", ""},
       {"10sec", 0, "", "AutoTuneMaxCicli: 3"}, {"20sec", 0, "", "AutoTuneMaxCicli: 1"},
       {"15sec", 0, "settings", ""}},
      {12, Set([](Works* w) { w->TUNEenabled = 0; }),
       {"No", 0, "", "TUNEenabled: 128"}, {"No", 0, "", "TUNEenabled: 128"},
       {"No", 0, "", "TUNEenabled: 128"}, {"No", 0, "", "TUNEenabled: 128"},
       {"Yes", 0, "settings", ""}},
      {13, Set([](Works* w) { w->TUNEpttout = 0; }),
       {"Force To No", 0, "", "TUNEpttout: 1"}, {"Force To No", 0, "", "TUNEpttout: 1"},
       {"Force To No", 0, "", "TUNEpttout: 1"}, {"Force To No", 0, "", "TUNEpttout: 1"},
       {"Not Force", 0, "settings", ""}},
      {14, Set([](Works* w) { w->PowerUnits = 0; }),
       {"dBm", 0, "", "PowerUnits: 1"}, {"dBm", 0, "", "PowerUnits: 1"},
       {"dBm", 0, "", "PowerUnits: 1"}, {"dBm", 0, "", "PowerUnits: 1"},
       {"Watt", 0, "settings", ""}},
      {15, Set([](Works* w) { w->TempMode = 0; }),
       {"Fahrenheit", 0, "", "TempMode: 1"}, {"Fahrenheit", 0, "", "TempMode: 1"},
       {"Fahrenheit", 0, "", "TempMode: 1"}, {"Fahrenheit", 0, "", "TempMode: 1"},
       {"Celsius", 0, "settings", ""}},
      {16, Set([](Works* w) { w->ViewTX = 2; }),
       {"View 2", 0, "settings", ""}, {"View 2", 0, "settings", ""},
       {"View 1", 0, "", "ViewTX: 1"}, {"View 3", 0, "", "ViewTX: 3"},
       {"View 2", 0, "settings", ""}},
      {17, Set([](Works* w) { w->PlotFlags = 0; }),
       {"Modify", 0, "", "PlotFlags: 1"}, {"Modify", 0, "", "PlotFlags: 1"},
       {"Modify", 0, "", "PlotFlags: 1"}, {"Modify", 0, "", "PlotFlags: 1"},
       {"Exit", 0, "", ""}},
      {18, Set([](Works* w) { w->SpectrumFlags = 0; }),
       {"ON", 0, "", "SpectrumFlags: 16"}, {"ON", 0, "", "SpectrumFlags: 16"},
       {"ON", 0, "", "SpectrumFlags: 16"}, {"ON", 0, "", "SpectrumFlags: 16"},
       {"OFF", 0, "settings", "SpectrumFlags: 128"}},
      {19, Set([](Works* w) { w->SpectrumFlags = 0; }),
       {"Top", 0, "", "SpectrumFlags: 32"}, {"Top", 0, "", "SpectrumFlags: 32"},
       {"Top", 0, "", "SpectrumFlags: 32"}, {"Top", 0, "", "SpectrumFlags: 32"},
       {"Bottom", 0, "settings", "SpectrumFlags: 128"}},
      {20, Set([](Works* w) { w->WTscroll = 0; }),
       {"Down", 0, "", "WTscroll: 1"}, {"Down", 0, "", "WTscroll: 1"},
       {"Down", 0, "", "WTscroll: 1"}, {"Down", 0, "", "WTscroll: 1"},
       {"Up", 0, "settings", "SpectrumFlags: 128"}},
      {21, Set([](Works* w) { w->WTmaxVal = -20.0; }),
       {"-20.0dBm", 0, "settings", ""}, {"-20.0dBm", 0, "settings", ""},
       {"-21.0dBm", 1, "", "WTmaxVal: -21.000000"}, {"-19.0dBm", 1, "", "WTmaxVal: -19.000000"},
       {"-20.0dBm", 0, "settings", ""}},
      {22, Set([](Works* w) { w->WTminVal = -100.0; }),
       {"-100.0dBm", 0, "settings", ""}, {"-100.0dBm", 0, "settings", ""},
       {"-101.0dBm", 1, "", "WTminVal: -101.000000"}, {"-99.0dBm", 1, "", "WTminVal: -99.000000"},
       {"-100.0dBm", 0, "settings", ""}},
      {23, Nothing(),
       {"192.168.1.100", 1, "", "CntIP: 2"}, {"192.168.1.100", 1, "", "CntIP: 0"},
       {"192.168.1.99", 1, "", "IP_v: 192.168.1.99"}, {"192.168.1.101", 1, "", "IP_v: 192.168.1.101"},
       {"192.168.1.100", 0, "LAN", ""}},
      {24, Nothing(),
       {"255.255.255.0", 1, "", "CntNetMask: 2"}, {"255.255.255.0", 1, "", "CntNetMask: 0"},
       {"255.255.255.255", 1, "", "NetMask_v: 255.255.255.255"}, {"255.255.255.1", 1, "", "NetMask_v: 255.255.255.1"},
       {"255.255.255.0", 0, "LAN", ""}},
      {25, Nothing(),
       {"192.168.1.1", 1, "", "CntGateway: 2"}, {"192.168.1.1", 1, "", "CntGateway: 0"},
       {"192.168.1.0", 1, "", "Gateway_v: 192.168.1.0"}, {"192.168.1.2", 1, "", "Gateway_v: 192.168.1.2"},
       {"192.168.1.1", 0, "LAN", ""}},
      {26, Nothing(),
       {"8.8.8.8", 1, "", "CntDNS: 2"}, {"8.8.8.8", 1, "", "CntDNS: 0"},
       {"8.8.8.7", 1, "", "DNS_v: 8.8.8.7"}, {"8.8.8.9", 1, "", "DNS_v: 8.8.8.9"},
       {"8.8.8.8", 0, "LAN", ""}},
      {27, Set([](Works* w) { w->MaxTempAllowed = 75; w->MaxTemperature = 50.0f; }),
       {"50.00\u00b0C", 1, "", ""}, {"50.00\u00b0C", 1, "", ""},
       {"49.90\u00b0C", 1, "", "MaxTemperature: 499"}, {"50.10\u00b0C", 1, "", "MaxTemperature: 501"},
       {"50.00\u00b0C", 0, "settings", ""}},
      {28, Set([](Works* w) { w->MaxTempAllowed2 = 85; w->MaxTemperature2 = 60.0f; }),
       {"60.00\u00b0C", 1, "", ""}, {"60.00\u00b0C", 1, "", ""},
       {"59.90\u00b0C", 1, "", "MaxTemperature2: 599"}, {"60.10\u00b0C", 1, "", "MaxTemperature2: 601"},
       {"60.00\u00b0C", 0, "settings", ""}},
      {29, Set([](Works* w) { w->FANmode = 0; }),
       {"Hi Perf", 0, "settings", "FanModeChanged: 1"}, {"Hi Perf", 0, "settings", "FanModeChanged: 1"},
       {"SSB", 0, "", "FANmode: 1"}, {"SSB", 0, "", "FANmode: 1"},
       {"Hi Perf", 0, "settings", "FanModeChanged: 1"}},
      {30, Set([](Works* w) { w->FreqPeriodTime = 500; }),
       {"500ms", 0, "", ""}, {"500ms", 0, "", ""},
       {"490ms", 1, "", "FreqPeriodTime: 490"}, {"510ms", 1, "", "FreqPeriodTime: 510"},
       {"500ms", 0, "settings", "queued: 12"}},
      {31, Set([](Works* w) { w->FactoryDefaultChoice = 0; }),
       {"Set Default", 0, "", "FactoryDefaultChoice: 1"}, {"Set Default", 0, "", "FactoryDefaultChoice: 1"},
       {"Set Default", 0, "", "FactoryDefaultChoice: 1"}, {"Set Default", 0, "", "FactoryDefaultChoice: 1"},
       {"No Default", 0, "", ""}},
      {32, Set([](Works* w) { w->ServiceFlags = 0; }),
       {"ON", 0, "", "ServiceFlags: 2"}, {"ON", 0, "", "ServiceFlags: 2"},
       {"ON", 0, "", "ServiceFlags: 2"}, {"ON", 0, "", "ServiceFlags: 2"},
       {"OFF", 0, "", ""}},
      {33, Set([](Works* w) { w->ServiceFlags = 0; }),
       {"ON", 0, "", "ServiceFlags: 8"}, {"ON", 0, "", "ServiceFlags: 8"},
       {"ON", 0, "", "ServiceFlags: 8"}, {"ON", 0, "", "ServiceFlags: 8"},
       {"OFF", 0, "", ""}},
      {34, Set([](Works* w) { w->ServiceFlags = 0; }),
       {"ON", 0, "", "ServiceFlags: 1"}, {"ON", 0, "", "ServiceFlags: 1"},
       {"ON", 0, "", "ServiceFlags: 1"}, {"ON", 0, "", "ServiceFlags: 1"},
       {"OFF", 0, "", ""}},
      {35, Set([](Works* w) { w->TurnOffChoice = 0; }),
       {"ON", 0, "", "TurnOffChoice: 1"}, {"ON", 0, "", "TurnOffChoice: 1"},
       {"ON", 0, "", "TurnOffChoice: 1"}, {"ON", 0, "", "TurnOffChoice: 1"},
       {"OFF", 0, "", ""}},
      {36, Set([](Works* w) { w->AdvancedDefaultChoice = 0; }),
       {"Set Default", 0, "", "AdvancedDefaultChoice: 1"}, {"Set Default", 0, "", "AdvancedDefaultChoice: 1"},
       {"Set Default", 0, "", "AdvancedDefaultChoice: 1"}, {"Set Default", 0, "", "AdvancedDefaultChoice: 1"},
       {"No Default", 0, "", ""}},
  };
  return rows;
}

const char* const kKeyNames[5] = {"<", ">", "-", "+", "ENTER"};
constexpr int kKeys[5] = {kEditLeft, kEditRight, kEditMinus, kEditPlus, kEditEnter};

}  // namespace

TEST(MenuItems, EachKeyChangesItsItemsFieldAndSavesAsTheItemSays) {
  SetBoardClockScale(0.01);
  for (const ItemRow& row : Rows()) {
    const Outcome* outcomes[5] = {&row.left, &row.right, &row.minus, &row.plus, &row.enter};
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(testing::Message() << "item " << row.item << " key " << kKeyNames[k]);
      ItemUnderEdit s(row);
      Works* w = s.w.get();
      auto before = Snapshot(w);
      int repeat = ModifyParameter(w, kKeys[k]);
      bool saved = s.root.Exists(kSetupPath);
      bool lanSaved = s.root.ReadFile(kInterfacesPath) != kLanFile;
      std::string writes = saved && lanSaved ? "settings, LAN" : saved ? "settings" : lanSaved ? "LAN" : "";
      std::string text = s.Text();
      auto after = Snapshot(w);
      std::string changes = Changes(before, after);
      const Outcome& want = *outcomes[k];
      EXPECT_EQ(text, want.text);
      EXPECT_EQ(repeat, want.repeat);
      EXPECT_EQ(writes, want.writes);
      EXPECT_EQ(changes, want.changes);
      if (saved) {
        // What is saved is what the record holds.
        static char file[kSetupFileMax];
        FormatSetup(w, file, sizeof file);
        EXPECT_EQ(s.root.ReadFile(kSetupPath), file);
      }
      if (lanSaved) {
        EXPECT_NE(s.root.ReadFile(kInterfacesPath).find("address " + Octets(IP_v)), std::string::npos);
      }
    }
  }
  SetBoardClockScale(1.0);
}

// The list shows every item with its number, group and label; the value on the list is the one of
// the editing screen except for the items whose editing screen offers a choice.
TEST(MenuItems, TheListNumbersNamesAndShowsEveryItem) {
  struct Named {
    int id;
    const char* group;
    const char* label;
  };
  static const Named kNamed[kMenuItems] = {
      {1, "MEMORY BANKS", "Max Banks Number"},   {2, "FILTERS", "Rx Filters Settings"},
      {5, "MODALITY", "Use Mode"},               {6, "MODALITY", "Remote Password"},
      {10, "TIME", "Long Press Time"},           {11, "TIME", "Screensaver Timeout"},
      {15, "PEAK POWER METER", "Activation"},    {16, "PEAK POWER METER", "Release Time"},
      {20, "TUNE", "Enable Tune"},               {21, "TUNE", "Force Attenuator"},
      {22, "TUNE", "Target SWR (0=Off)"},        {23, "TUNE", "Auto Tune Timeout"},
      {24, "TUNE", "ATU Installed"},             {25, "TUNE", "Neb PttOut (menu 56)"},
      {30, "MAIN WINDOW", "Powers Unit"},        {31, "MAIN WINDOW", "Temperatures Unit"},
      {32, "MAIN WINDOW", "View on TX"},         {40, "PLOT", "Spectrum Settings"},
      {45, "PLOT", "Waterfall Enable"},          {46, "PLOT", "Waterfall Position"},
      {47, "PLOT", "Waterfall Scroll"},          {48, "PLOT", "Waterfall Max dBm"},
      {49, "PLOT", "Waterfall Min dBm"},         {50, "LAN", "IP"},
      {51, "LAN", "Subnet"},                     {52, "LAN", "Gateway"},
      {53, "LAN", "DNS"},                        {60, "TEMPERATURE", "P1 Alarm Set Point"},
      {61, "TEMPERATURE", "P2 Alarm Set Point"}, {65, "FAN CONTROL", "Work Mode"},
      {70, "FREQ", "Period"},                    {90, "SERVICE", "Factory Default"},
      {91, "SERVICE", "Remote Service"},         {92, "SERVICE", "Software Update (UI)"},
      {93, "SERVICE", "Firmware Update"},        {94, "SERVICE", "Turn Off Hardware"},
      {95, "SERVICE", "Advanced Default"},
  };
  ASSERT_EQ(Rows().size(), static_cast<size_t>(kMenuItems));
  for (const ItemRow& row : Rows()) {
    SCOPED_TRACE(testing::Message() << "item " << row.item);
    ItemUnderEdit s(row);
    const Named& n = kNamed[row.item];
    EXPECT_EQ(menuPar[row.item].id, n.id);
    EXPECT_STREQ(menuPar[row.item].group, n.group);
    EXPECT_STREQ(menuPar[row.item].label, n.label);
    EXPECT_EQ(menuPar[row.item].address, row.item >= 23 && row.item <= 26 ? 1 : 0);
    snprintf(s.w->Passphrase, sizeof s.w->Passphrase, "Apass12");
    std::string edited = s.Text();
    s.w->screen = Screen::MenuList;
    std::string listed = s.Text();
    if (row.item == 1 || row.item == 17) {
      EXPECT_EQ(listed, " ");
    } else if (row.item == 3) {
      EXPECT_EQ(listed, "Apass12");
      EXPECT_EQ(edited, "Exit");
    } else {
      EXPECT_EQ(listed, edited);
    }
  }
}

namespace {

// The settings value of key in the settings the record holds now.
double SettingNow(Works* w, const char* key) {
  for (const auto& [name, value] : Snapshot(w))
    if (name == key) return std::stod(value);
  ADD_FAILURE() << "no settings key " << key;
  return 0;
}

}  // namespace

// The table's settings key of each item is the one setting its keys change, and nothing else in
// the settings file changes: under each key alone, and under + then ENTER, which confirms a
// switch or a choice of an item with a setting.
TEST(MenuItems, TheTableNamesTheSettingEachItemChanges) {
  SetBoardClockScale(0.01);
  for (const ItemRow& row : Rows()) {
    const MenuItemRow* def = MenuItemAt(row.item);
    ASSERT_NE(def, nullptr);
    SCOPED_TRACE(testing::Message() << "item " << row.item << " " << def->label);
    EXPECT_EQ(MenuIndex(def->item), row.item);
    std::vector<std::vector<int>> runs;
    for (int key : kKeys) runs.push_back({key});
    if (def->settingsKey != nullptr && def->editor != ItemEditor::Action) runs.push_back({kEditPlus, kEditEnter});
    std::string changed;
    for (const std::vector<int>& keys : runs) {
      ItemUnderEdit s(row);
      static char file[kSetupFileMax];
      FormatSetup(s.w.get(), file, sizeof file);
      std::string old = file;
      for (int key : keys) ModifyParameter(s.w.get(), key);
      FormatSetup(s.w.get(), file, sizeof file);
      std::vector<std::string> was = SplitLines(old), now = SplitLines(file);
      ASSERT_EQ(was.size(), now.size());
      for (size_t i = 0; i < now.size(); ++i) {
        if (was[i] == now[i]) continue;
        std::string key = now[i].substr(0, now[i].find(": "));
        if (changed.find(key) == std::string::npos) changed += (changed.empty() ? "" : " ") + key;
      }
    }
    EXPECT_EQ(changed, def->settingsKey != nullptr ? def->settingsKey : "");
  }
  SetBoardClockScale(1.0);
}

// Held long enough, + and - of each number item stop at its limits, in the units its settings key
// saves: Target SWR goes below 1.00 to off, the + of Auto Tune Timeout goes to the lower index
// (the longer timeout). Every number item with a range in the table is here.
TEST(MenuItems, NumbersStopAtTheirLimits) {
  struct Case {
    SettingsItem item;
    int presses;
    double afterPlus, afterMinus;
  };
  const Case cases[] = {
      {SettingsItem::MaxBanks, 25, 20, 2},          {SettingsItem::LongPressTime, 60, 50, 3},
      {SettingsItem::PeakReleaseTime, 510, 5000, 0}, {SettingsItem::TargetSwr, 1100, 1000, 0},
      {SettingsItem::AutoTuneTimeout, 6, 0, 4},     {SettingsItem::ViewOnTx, 7, 5, 0},
      {SettingsItem::WaterfallMax, 410, 200, -200}, {SettingsItem::WaterfallMin, 410, 200, -200},
      {SettingsItem::FreqPeriod, 1010, 10000, 10},
  };
  int withRange = 0;
  for (int i = 0; i < kMenuItems; ++i) {
    const MenuItemRow& def = *MenuItemAt(i);
    if (def.editor == ItemEditor::Number && def.limits.high > def.limits.low) ++withRange;
  }
  EXPECT_EQ(withRange, static_cast<int>(std::size(cases)));
  for (const Case& c : cases) {
    const MenuItemRow& def = MenuItemOf(c.item);
    SCOPED_TRACE(def.label);
    for (int key : {kEditPlus, kEditMinus}) {
      ItemUnderEdit s(Rows()[MenuIndex(c.item)]);
      for (int n = 0; n < c.presses; ++n) ModifyParameter(s.w.get(), key);
      EXPECT_EQ(SettingNow(s.w.get(), def.settingsKey), key == kEditPlus ? c.afterPlus : c.afterMinus)
          << (key == kEditPlus ? "+" : "-");
    }
  }
}
