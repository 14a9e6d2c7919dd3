// The menu model: the 37 settings items, the soft-key label sets of the 17 screens, and the value texts of the items.
#include "panel/menu_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "amplifier/error_list.h"
#include "record/globals.h"
#include "record/works.h"
#include "panel/lan_octets.h"
#include "panel/panel_keys.h"
#include "tuner/auto_tune.h"

MenuPar menuPar[kMenuItems];
SoftKeySet Novamenu[kMenuScreens];
std::atomic<int32_t> MenuCount{0};
const char AttVectStr[5][6] = {"0", "2", "3", "5", "StdBy"};

namespace {

constexpr MenuPar kItems[kMenuItems] = {
    {1, "MEMORY BANKS", "Max Banks Number", 0},
    {2, "FILTERS", "Rx Filters Settings", 0},
    {5, "MODALITY", "Use Mode", 0},
    {6, "MODALITY", "Remote Password", 0},
    {10, "TIME", "Long Press Time", 0},
    {11, "TIME", "Screensaver Timeout", 0},
    {15, "PEAK POWER METER", "Activation", 0},
    {16, "PEAK POWER METER", "Release Time", 0},
    {20, "TUNE", "Enable Tune", 0},
    {21, "TUNE", "Force Attenuator", 0},
    {22, "TUNE", "Target SWR (0=Off)", 0},
    {23, "TUNE", "Auto Tune Timeout", 0},
    {24, "TUNE", "ATU Installed", 0},
    {25, "TUNE", "Neb PttOut (menu 56)", 0},
    {30, "MAIN WINDOW", "Powers Unit", 0},
    {31, "MAIN WINDOW", "Temperatures Unit", 0},
    {32, "MAIN WINDOW", "View on TX", 0},
    {40, "PLOT", "Spectrum Settings", 0},
    {45, "PLOT", "Waterfall Enable", 0},
    {46, "PLOT", "Waterfall Position", 0},
    {47, "PLOT", "Waterfall Scroll", 0},
    {48, "PLOT", "Waterfall Max dBm", 0},
    {49, "PLOT", "Waterfall Min dBm", 0},
    {50, "LAN", "IP", 1},
    {51, "LAN", "Subnet", 1},
    {52, "LAN", "Gateway", 1},
    {53, "LAN", "DNS", 1},
    {60, "TEMPERATURE", "P1 Alarm Set Point", 0},
    {61, "TEMPERATURE", "P2 Alarm Set Point", 0},
    {65, "FAN CONTROL", "Work Mode", 0},
    {70, "FREQ", "Period", 0},
    {90, "SERVICE", "Factory Default", 0},
    {91, "SERVICE", "Remote Service", 0},
    {92, "SERVICE", "Software Update (UI)", 0},
    {93, "SERVICE", "Firmware Update", 0},
    {94, "SERVICE", "Turn Off Hardware", 0},
    {95, "SERVICE", "Advanced Default", 0},
};

// The label sets as filled at start: line 1 and line 2 of keys 1..6, then the hold flags. The
// second lines of the work and save-tune screens that hold a format are formatted by InitMenuNova.
struct LabelSet {
  const char* line1[6];
  const char* line2[6];
  uint8_t flags;
};

constexpr LabelSet kLabels[kScreenCount] = {
    {{"  MEM", " IN-ATT", "   ANT", "  TUNE", "   SET", "   VIEW "}, {"BANK %i", "%sdB", "%d", " ", " ", " 1 "}, 0x21},
    {{" BACK ", "  ", "    UP", "  DOWN", " ", "  ENTER"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{" ", "      <", "      >", "      - ", "     + ", "  ENTER"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{" BACK ", " TUNE F", "  TUNE", "   ATU", "   ", "MANUAL"}, {" ", "   Off", "   Off", " ", " ", "Tune"}, 0},
    {{" BACK ", " down L", "   up L", " down C", "   up C", "STARTTX"}, {" ", " ", " ", " ", " ", " "}, 0x01},
    {{"  ", "  ", "    ", "     ", " Retry", "Cancel"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{" BACK", " INTERF", "    UP", "  DOWN", "   UTIL", " ENTER"}, {"PWROFF", " ", " ", " ", " ", " "}, 0x01},
    {{"BACK", "     < ", "      > ", "      - ", "     + ", "SAVE"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{"  ESC", "  BANK", "   ANT", " ", " ", "   SAVE"}, {" ", "   %i", "     %i", " ", " ", " "}, 0},
    {{"BACK", "  COPY", "   RESET", "  ", " ", " "}, {" ", " ", " ", " ", " ", " "}, 0},
    {{"BACK", " ORIGIN", "  DEST", "  ", " ", " START"}, {" ", " ", " ", " ", " ", "COPY"}, 0},
    {{"BACK", " BANK", "  ", "  ", " ", " START"}, {" ", " ", " ", " ", " ", "RESET"}, 0},
    {{" ESC", "    ", "     UP", "  DOWN", " ", "  ENTER"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{" BACK", "   NEXT", "   STEP", "      -", "       +", "   SAVE"}, {" ", " ", " ", " ", " ", " "}, 0},
    {{"BACK", " ", "  ", "  ", " ", " "}, {"PWROFF", " ", " ", " ", " ", " "}, 0x01},
    {{" ESC", "   SET", "     UP", "  DOWN", "   TYPE", "  ENTER"}, {" ", " Default", " ", " ", " ", " "}, 0},
    {{" BACK", "   NEXT", "   ", "      -", "       +", "   SAVE"}, {" ", " ", " ", " ", " ", " "}, 0},
};

constexpr int kValueSize = 20;  // the item text and its terminator

template <size_t N>
void Put(char (&dst)[N], const char* text) {
  snprintf(dst, N, "%s", text);
}

// Writes a value or label text, cut to its room: a long passphrase shows its start.
__attribute__((format(printf, 3, 4))) void Format(char* out, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(out, size, fmt, args);
  va_end(args);
}

// The second label line of a key of a screen.
template <typename K>
char* Line2(Screen screen, K key) {
  return Novamenu[ScreenIndex(screen)].line2[KeyNumber(key) - 1];
}

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// The value of an address item: its text rebuilt from the octets, and the editing cursor.
void AddressItem(char* out, char* text, uint8_t* octets, std::atomic<int32_t>* cursor) {
  SplitAddrInv(text, octets);
  Format(out, kValueSize, "%s", text);
  LAN_vect = octets;
  LAN_idx = cursor;
}

}  // namespace

void InitMenuNova(Works* w) {
  for (int i = 0; i < kMenuItems; ++i) menuPar[i] = kItems[i];
  for (SoftKeySet& set : Novamenu) set = SoftKeySet{};
  for (int s = 0; s < kScreenCount; ++s) {
    for (int k = 0; k < 6; ++k) {
      Put(Novamenu[s].line1[k], kLabels[s].line1[k]);
      Put(Novamenu[s].line2[k], kLabels[s].line2[k]);
    }
    Novamenu[s].flags = kLabels[s].flags;
  }
  int att = w->attenuator.load();
  Format(Line2(Screen::Work, WorkKey::Mem), 12, "BANK %i", w->NumBanco.load());
  Format(Line2(Screen::Work, WorkKey::InAtt), 12, "%sdB", AttVectStr[att >= 0 && att <= 3 ? att : 0]);
  Format(Line2(Screen::Work, WorkKey::Ant), 12, "%d", w->antenna.load() + 1);
  Format(Line2(Screen::SaveTune, SaveTuneKey::Bank), 12, "   %i", w->SaveBank.load());
  Format(Line2(Screen::SaveTune, SaveTuneKey::Ant), 12, "     %i", w->SaveAntenna.load() + 1);
  // The error descriptors' texts have one definition, the error table's. Start-up fills it
  // before the link runs; filling it again here would wipe a detail an early error has set.
  if (w->errTable[0].line1[0] == '\0') InitErrorTable(w);
  MenuCount = kMenuItems;
}

void LoadParameterMenu(Works* w, char* out, int item) {
  bool editing = w->screen.load() == Screen::MenuEdit;
  switch (item) {
    case 0: Format(out, kValueSize, "%d", w->MAXbank.load()); break;
    case 1: Format(out, kValueSize, "%s", editing ? (w->FilterMenuChoice ? "Modify" : "Exit") : " "); break;
    case 2: Format(out, kValueSize, "%s", w->LocalRemote.load() == 1 ? "Remote" : "Local"); break;
    case 3:
      if (editing) {
        Format(out, kValueSize, "%s", w->PassphraseChoice ? "Generate" : "Exit");
      } else {
        Format(out, kValueSize, "%s", w->Passphrase);
      }
      break;
    case 4: Format(out, kValueSize, "%01.01fsec", TIME_LONG_PRESS.load()); break;
    case 5: {
      int idx = w->SaveScreenIdx.load();
      Format(out, kValueSize, "%s", SaveScreenVal[idx >= 0 && idx <= 5 ? idx : 0]);
      break;
    }
    case 6: Format(out, kValueSize, "%s", OnOff(w->EnablePwrPeak.load() != 0)); break;
    case 7: Format(out, kValueSize, "%ims", TimerPeakSec.load()); break;
    case 8: Format(out, kValueSize, "%s", OnOff((w->AutoTuneMode.load() & 1) != 0)); break;
    case 9: {
      int att = w->AttenuatorTune.load();
      Format(out, kValueSize, "%sdB", AttVectStr[att <= 3 ? att : 0]);
      break;
    }
    case 10: Format(out, kValueSize, "%02.02f", static_cast<double>(w->SWRescAutoTune.load())); break;
    case 11: {
      int idx = w->AutoTuneMaxCicli.load();
      Format(out, kValueSize, "%s", SWRTimeout[idx < kTuneCycleLimits ? idx : 0]);
      break;
    }
    case 12: Format(out, kValueSize, "%s", (w->TUNEenabled.load() & 0x80) != 0 ? "No" : "Yes"); break;
    case 13: Format(out, kValueSize, "%s", (w->TUNEpttout.load() & 1) != 0 ? "Force To No" : "Not Force"); break;
    case 14: Format(out, kValueSize, "%s", w->PowerUnits.load() == 0 ? "Watt" : "dBm"); break;
    case 15: Format(out, kValueSize, "%s", w->TempMode.load() == 0 ? "Celsius" : "Fahrenheit"); break;
    case 16: {
      int v = w->ViewTX.load();
      if (v == 0) {
        Format(out, kValueSize, "Off");
      } else {
        Format(out, kValueSize, "View %d", v);
      }
      break;
    }
    case 17: Format(out, kValueSize, "%s", editing ? ((w->PlotFlags & 1) ? "Modify" : "Exit") : " "); break;
    case 18: Format(out, kValueSize, "%s", OnOff((w->SpectrumFlags.load() & 0x10) != 0)); break;
    case 19: Format(out, kValueSize, "%s", (w->SpectrumFlags.load() & 0x20) != 0 ? "Top" : "Bottom"); break;
    case 20: Format(out, kValueSize, "%s", w->WTscroll.load() == 0 ? "Up" : "Down"); break;
    case 21: Format(out, kValueSize, "%3.01fdBm", w->WTmaxVal.load()); break;
    case 22: Format(out, kValueSize, "%3.01fdBm", w->WTminVal.load()); break;
    case 23: AddressItem(out, IP, IP_v, &w->CntIP); break;
    case 24: AddressItem(out, NetMask, NetMask_v, &w->CntNetMask); break;
    case 25: AddressItem(out, Gateway, Gateway_v, &w->CntGateway); break;
    case 26: AddressItem(out, DNS, DNS_v, &w->CntDNS); break;
    case 27: Format(out, kValueSize, "%02.02f\u00b0C", static_cast<double>(w->MaxTemperature.load())); break;
    case 28: Format(out, kValueSize, "%02.02f\u00b0C", static_cast<double>(w->MaxTemperature2.load())); break;
    case 29: {
      static const char* const kModes[] = {"Hi Perf", "SSB", "DIG"};
      int m = w->FANmode.load();
      Format(out, kValueSize, "%s", kModes[m <= 2 ? m : 0]);
      break;
    }
    case 30: Format(out, kValueSize, "%dms", w->FreqPeriodTime.load()); break;
    case 31: Format(out, kValueSize, "%s", w->FactoryDefaultChoice ? "Set Default" : "No Default"); break;
    case 32: Format(out, kValueSize, "%s", OnOff((w->ServiceFlags.load() & kServiceRemoteArmed) != 0)); break;
    case 33: Format(out, kValueSize, "%s", OnOff((w->ServiceFlags.load() & kServiceUiUpdateArmed) != 0)); break;
    case 34: Format(out, kValueSize, "%s", OnOff((w->ServiceFlags.load() & kServiceFirmwareArmed) != 0)); break;
    case 35: Format(out, kValueSize, "%s", OnOff(w->TurnOffChoice != 0)); break;
    case 36: Format(out, kValueSize, "%s", w->AdvancedDefaultChoice ? "Set Default" : "No Default"); break;
    default: Format(out, kValueSize, " "); break;
  }
}
