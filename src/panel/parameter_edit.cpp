// The menu item editor's keys: the step, limit and save rule of every settings item and the
// action its confirmation starts; the address editor; the band-row editor; the factory default.
#include "panel/parameter_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amplifier/command_queue.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "record/defaults.h"
#include "record/globals.h"
#include "panel/lan_octets.h"
#include "record/setup.h"
#include "record/update_markers.h"
#include "record/works.h"
#include "display/png_image.h"
#include "panel/service_actions.h"
#include "panel/work_image.h"
#include "platform/log.h"
#include "system/lan_settings.h"
#include "tuner/bank_table.h"

namespace {

// A value kept in fixed steps (tenths, hundredths) is stepped as a whole number, so that many
// steps never drift away from the values the screen shows.
long Steps(double value, int perUnit) { return std::lround(value * perUnit); }

template <typename T>
void Toggle01(std::atomic<T>& v) {
  v = v.load() != 0 ? 0 : 1;
}

template <typename T>
void ToggleBits(std::atomic<T>& v, T bits) {
  v.fetch_xor(bits);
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

// Waterfall limits: one dB a step, kept inside -200..200.
int EditWaterfallLimit(Works* w, int key, std::atomic<double>& v) {
  if (key == kEditPlus) {
    if (v.load() < 200.0) v = v.load() + 1.0;
  } else if (key == kEditMinus) {
    if (v.load() > -200.0) v = v.load() - 1.0;
  } else {
    SaveSettings(w);
    return 0;
  }
  return 1;
}

// Temperature warning limits: a tenth of a degree a step, then limited to 20 .. the allowed maximum.
int EditTemperatureLimit(Works* w, int key, std::atomic<float>& v) {
  if (key == kEditEnter) {
    SaveSettings(w);
    return 0;
  }
  if (key == kEditPlus) v = static_cast<float>(Steps(v.load(), 10) + 1) / 10.0f;
  if (key == kEditMinus) v = static_cast<float>(Steps(v.load(), 10) - 1) / 10.0f;
  VerifyTemperature(w);
  return 1;
}

// A spectrum flag (bit `menuBit`) confirmed into the bit the display follows (`liveBit`), then a
// new layout asked for (bit 7). The supervisor clears the request and settings loads change other
// bits of the same flags meanwhile: each change here is one atomic bit operation, so that none of
// theirs is written back over, and the request comes after the bit it is for.
void EditSpectrumBit(Works* w, int key, uint8_t menuBit, uint8_t liveBit) {
  if (key != kEditEnter) {
    ToggleBits<uint8_t>(w->SpectrumFlags, menuBit);
    return;
  }
  if ((w->SpectrumFlags.load() & menuBit) != 0)
    w->SpectrumFlags.fetch_or(liveBit);
  else
    w->SpectrumFlags.fetch_and(static_cast<uint8_t>(~liveBit));
  w->SpectrumFlags.fetch_or(0x80);
  SaveSettings(w);
}

}  // namespace

int ModifyIP(int key, int cursor, uint8_t* octets) {
  if (cursor < 0 || cursor > 3) cursor = 3;
  switch (key) {
    case kEditMinus: octets[cursor] = static_cast<uint8_t>(octets[cursor] - 1); return cursor;
    case kEditPlus: octets[cursor] = static_cast<uint8_t>(octets[cursor] + 1); return cursor;
    case kEditLeft: return cursor == 0 ? 3 : cursor - 1;
    case kEditRight: return cursor == 3 ? 0 : cursor + 1;
    default: return cursor;
  }
}

int ModifyParameter(Works* w, int key) {
  const bool enter = key == kEditEnter, plus = key == kEditPlus, minus = key == kEditMinus;
  const bool step = plus || minus;
  switch (w->MenuItem.load()) {
    case 0:  // Max Banks Number
      if (plus && w->MAXbank.load() < kBankCount) w->MAXbank.fetch_add(1);
      else if (minus && w->MAXbank.load() > 2) w->MAXbank.fetch_sub(1);
      else if (!step) SaveSettings(w);
      return 0;
    case 1:  // Rx Filters Settings
      if (!enter) {
        Toggle01(w->FilterMenuChoice);
      } else if (w->FilterMenuChoice.load() == 1) {
        w->ScreenFlags.fetch_or(kViewFilters);
        LoadBackgroundPicture(w, "statusB");
        w->FilterMenuChoice = 0;
      } else {
        w->ScreenFlags.fetch_and(static_cast<uint8_t>(~kViewFilters));
        SetWorkImg(w);
      }
      return 0;
    case 2:  // Use Mode
      if (enter) SwitchRemoteOperation(w);
      else Toggle01(w->LocalRemote);
      return 0;
    case 3:  // Remote Password
      if (!enter) {
        Toggle01(w->PassphraseChoice);
      } else if (w->PassphraseChoice.load() == 1) {
        NoteSave(w, GenerateNewPassPhrase(w), kSaveFailSettings);
        w->PassphraseChoice = 0;
      }
      return 0;
    case 4: {  // Long Press Time, in tenths of a second
      long t = Steps(TIME_LONG_PRESS.load(), 10);
      if (plus && t < 50) TIME_LONG_PRESS = static_cast<double>(t + 1) / 10.0;
      else if (minus && t > 3) TIME_LONG_PRESS = static_cast<double>(t - 1) / 10.0;
      else if (!step) SaveSettings(w);
      return 0;
    }
    case 5: {  // Screensaver Timeout: the six delays in a ring
      int i = w->SaveScreenIdx.load();
      if (enter) SaveSettings(w);
      if (plus) i = i >= 5 ? 0 : i + 1;
      if (minus) i = i <= 0 ? 5 : i - 1;
      w->SaveScreenIdx = static_cast<uint8_t>(i);
      return 0;
    }
    case 6:  // Activation
      if (enter) SaveSettings(w);
      else Toggle01(w->EnablePwrPeak);
      return 0;
    case 7:  // Release Time, ms
      if (plus) TimerPeakSec = std::min(TimerPeakSec.load() + 10, 5000);
      else if (minus) TimerPeakSec = std::max(TimerPeakSec.load() - 10, 0);
      else SaveSettings(w);
      return step ? 1 : 0;
    case 8:  // Enable Tune
      if (enter) SaveSettings(w);
      else w->AutoTuneMode = (w->AutoTuneMode.load() & 1) == 0 ? 1 : 0;
      return 0;
    case 9:  // Force Attenuator: every key but ENTER goes one step round
      if (enter) SaveSettings(w);
      else w->AttenuatorTune = static_cast<uint8_t>(w->AttenuatorTune.load() >= 3 ? 0 : w->AttenuatorTune.load() + 1);
      return 0;
    case 10: {  // Target SWR (0=Off), hundredths: 0 is off, otherwise 1.00 .. 10.00
      if (enter) {
        SaveSettings(w);
        return 0;
      }
      long v = Steps(w->SWRescAutoTune.load(), 100);
      if (plus && ++v < 100) v = 100;
      if (minus && --v < 100) v = 0;
      v = std::clamp(v, 0L, 1000L);
      w->SWRescAutoTune = static_cast<float>(v) / 100.0f;
      return 1;
    }
    case 11: {  // Auto Tune Timeout: + is the longer timeout, the lower index
      int v = w->AutoTuneMaxCicli.load();
      if (enter) SaveSettings(w);
      if (plus) v -= 1;
      if (minus) v += 1;
      w->AutoTuneMaxCicli = static_cast<uint8_t>(std::clamp(v, 0, 4));
      return 0;
    }
    case 12:  // ATU Installed
      if (enter) {
        SaveSettings(w);
      } else {
        ToggleBits<uint8_t>(w->TUNEenabled, 0x80);
        LogProgress("----------> SAVE ATU: 0x%0X\n", w->TUNEenabled.load());
      }
      return 0;
    case 13:  // Neb PttOut
      if (enter) SaveSettings(w);
      else ToggleBits<uint8_t>(w->TUNEpttout, 0x01);
      return 0;
    case 14:  // Powers Unit
      if (enter) SaveSettings(w);
      else Toggle01(w->PowerUnits);
      return 0;
    case 15:  // Temperatures Unit
      if (enter) SaveSettings(w);
      else Toggle01(w->TempMode);
      return 0;
    case 16:  // View on TX
      if (plus && w->ViewTX.load() < 5) w->ViewTX.fetch_add(1);
      else if (minus && w->ViewTX.load() > 0) w->ViewTX.fetch_sub(1);
      else if (!step) SaveSettings(w);
      return 0;
    case 17:  // Spectrum Settings
      if (!enter) {
        ToggleBits<uint8_t>(w->PlotFlags, 0x01);
      } else if ((w->PlotFlags.load() & 0x01) != 0) {
        w->ScreenFlags.fetch_or(kViewSpectrum);
        LoadBackgroundPicture(w, "statusB");
        w->PlotRow = 0;
        w->PlotField = 0;
      } else {
        w->ScreenFlags.fetch_and(static_cast<uint8_t>(~kViewSpectrum));
        SetWorkImg(w);
      }
      return 0;
    case 18: EditSpectrumBit(w, key, 0x10, 0x01); return 0;  // Waterfall Enable
    case 19: EditSpectrumBit(w, key, 0x20, 0x02); return 0;  // Waterfall Position
    case 20:  // Waterfall Scroll
      if (enter) {
        w->SpectrumFlags.fetch_or(0x80);
        SaveSettings(w);
      } else {
        Toggle01(w->WTscroll);
      }
      return 0;
    case 21: return EditWaterfallLimit(w, key, w->WTmaxVal);
    case 22: return EditWaterfallLimit(w, key, w->WTminVal);
    case 23: return EditAddress(w, key, w->CntIP, IP_v);
    case 24: return EditAddress(w, key, w->CntNetMask, NetMask_v);
    case 25: return EditAddress(w, key, w->CntGateway, Gateway_v);
    case 26: return EditAddress(w, key, w->CntDNS, DNS_v);
    case 27: return EditTemperatureLimit(w, key, w->MaxTemperature);
    case 28: return EditTemperatureLimit(w, key, w->MaxTemperature2);
    case 29: {  // Work Mode: the menu offers 0 and 1 only
      int m = w->FANmode.load();
      if (plus) {
        m += 1;
        if (m > 1) m = 0;
      } else if (minus) {
        m -= 1;
        if (m > 1 || m < 0) m = 1;
      } else {
        w->FanModeChanged = 1;
        SaveSettings(w);
      }
      w->FANmode = static_cast<uint8_t>(m);
      LogProgress("works->FANmode %i\n", m);
      return 0;
    }
    case 30:  // Period, ms
      if (plus) {
        if (w->FreqPeriodTime.load() < 10000) w->FreqPeriodTime.fetch_add(10);
        return 1;
      }
      if (minus) {
        if (w->FreqPeriodTime.load() > 10) w->FreqPeriodTime.fetch_sub(10);
        return 1;
      }
      if (enter) {
        IncPNTIn_CMDLinear(kCmdCounterSetup, w);
        SaveSettings(w);
      }
      return 0;
    case 31:  // Factory Default
      if (!enter) Toggle01(w->FactoryDefaultChoice);
      else if (w->FactoryDefaultChoice.load() == 1) InitVar_Default(w);
      return 0;
    case 32:  // Remote Service
      if (enter) StartRemoteService(w);
      else ToggleBits<uint8_t>(w->ServiceFlags, kServiceRemoteArmed);
      return 0;
    case 33:  // Software Update (UI)
      if (enter) {
        StartUiUpdate(w);
      } else if ((w->ServiceFlags.load() & kServiceUiUpdateArmed) == 0) {
        DeleteLastGoodLink();
        w->ServiceFlags.fetch_or(kServiceUiUpdateArmed);
      } else {
        w->ServiceFlags.fetch_and(static_cast<uint8_t>(~kServiceUiUpdateArmed));
      }
      return 0;
    case 34:  // Firmware Update
      if (enter) StartFirmwareUpdate(w);
      else ToggleBits<uint8_t>(w->ServiceFlags, kServiceFirmwareArmed);
      return 0;
    case 35:  // Turn Off Hardware: the power micro-controller takes the byte on its next pass
      if (!enter) Toggle01(w->TurnOffChoice);
      else if (w->TurnOffChoice.load() == 1) w->tinyCmd = 0x85;
      return 0;
    case 36:  // Advanced Default
      if (!enter) Toggle01(w->AdvancedDefaultChoice);
      else if (w->AdvancedDefaultChoice.load() == 1) AdvancedDefault(w);
      return 0;
    default:
      return 0;
  }
}

void ModifytabAntenna(Works* w, int down) {
  static constexpr BandField kColumns[5] = {BandField::PwrIn, BandField::Att, BandField::AmpEnable,
                                            BandField::AntennaNr, BandField::AtuOff};
  int column = w->BankColumn.load();
  int row = w->BankRow.load();
  if (column < 0 || column > 4 || row < 0 || row >= w->NumBands.load()) return;
  EditBandRow(w, row, kColumns[column], down == 0);
}

void InitVar_Default(Works* w) {
  for (int bank = 0; bank < kBankCount; ++bank)
    for (int kind = 0; kind <= 3; ++kind) DeleteFileConf(w, bank, kind);
  InitGlobalVar(w);
  initSetup(w);
  // The default settings file, then read back as at start; a failed write leaves the old file,
  // which is then what the settings are, and the screen says so.
  bool saved = writeSetup(w);
  readSetup(w);
  saved = GenerateNewPassPhrase(w) && saved;
  NoteSave(w, saved, kSaveFailSettings);
  VerifyTemperature(w);
  for (int code : {kErrBoardTempAlarm, kErrBoardTempLimit, kErrHeatsinkTempAlarm, kErrHeatsinkTempLimit,
                   kErrBoardTempWarning, kErrHeatsinkTempWarning})
    DeleteErrore(w, code);
  InitMicroCmd(w);
  LoadAllBankTable(w, w->NumBanco.load());
  w->BandIdxAuto = -1;
  w->FactoryDefaultChoice = 0;
}
