// The key dispatcher: every key event of the front panel, by screen, with its action and the next screen.
#include "panel/key_dispatch.h"

#include <atomic>

#include "amplifier/command_queue.h"
#include "amplifier/error_recovery.h"
#include "amplifier/linear_codes.h"
#include "record/setup.h"
#include "record/works.h"
#include "display/png_image.h"
#include "panel/labels.h"
#include "panel/menu_model.h"
#include "panel/panel_ops.h"
#include "panel/parameter_edit.h"
#include "panel/screen_saver.h"
#include "panel/work_image.h"
#include "platform/log.h"
#include "tuner/auto_tune.h"
#include "tuner/bank_table.h"
#include "tuner/frequency_change.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_actions.h"
#include "tuner/tune_value.h"

namespace {

std::atomic<KeyEventObserver> g_observer{nullptr};

// While the amplifier transmits or switches to or from transmission (bits 0..2 of ampState1, bit 3
// of ampState3) the bank and the antenna stay as they are. Wider than the lock of the update
// actions, which looks at transmission (bit 0) alone.
bool BankAntennaLocked(Works* w) {
  return (w->ampState1.load() & 0x07) != 0 || (w->ampState3.load() & 0x08) != 0;
}

void Clear(std::atomic<uint8_t>& flags, uint8_t bits) { flags.fetch_and(static_cast<uint8_t>(~bits)); }

// value + 1, from last back to 0; a value outside 0..last starts again at 0.
int Next(int value, int last) { return value >= last || value < 0 ? 0 : value + 1; }
// value - 1, from 0 to last.
int Prev(int value, int last) { return value <= 0 || value > last ? last : value - 1; }


// Label lines are rewritten through SetKeyLabel, under the labels' own lock: a key action does not
// wait for the redraw, which copies the labels under that lock while it holds the drawing lock.
void RefreshInterfaceLabel(Works* w) {
  int mode = w->ModeWorkIdx.load();
  char text[sizeof Novamenu[0].line2[0]];
  GetLblInterface(mode >= 0 && mode <= 2 ? mode : 0, text);
  SetKeyLabel(6, 2, 2, text);
}

int Banks(Works* w) { return w->MAXbank.load() > 0 ? w->MAXbank.load() : 1; }

void WorkScreenKey(Works* w, int key, bool hold) {
  if (key != 6 && EscFromStatus(w) == 1) return;
  switch (key) {
    case 1:
      if (!hold) {
        if ((w->ScreenFlags.load() & kViewBankTable) != 0) {
          Clear(w->ScreenFlags, kViewBankTable);
          SetWorkImg(w);
        } else if (BankAntennaLocked(w)) {
          w->NoticeFlags.fetch_or(kNoticeLocked);
        } else {
          LogProgress("BANCO %x\n", w->ampState1.load());
          ChangeBanco(w);
        }
      } else if ((w->ScreenFlags.load() & kViewBankTable) == 0) {
        w->ScreenFlags.fetch_or(kViewBankTable);
        LoadBackgroundPicture(w, "statusB");
        RefreshInterfaceLabel(w);
        w->screen = 6;
      } else {
        Clear(w->ScreenFlags, kViewBankTable);
        SetWorkImg(w);
      }
      break;
    case 2:
      if (!hold) {
        w->AttenuatorSel = static_cast<uint8_t>(w->AttenuatorSel.load() + 1);
        SetAtt(w);
      }
      break;
    case 3:
      if (BankAntennaLocked(w) && w->EnableDebug.load() == 0) {
        w->NoticeFlags.fetch_or(kNoticeLocked);
      } else {
        w->antenna = Next(w->antenna.load(), 2);
        SetAnt(w);
      }
      break;
    case 4: w->screen = 3; break;
    case 5: w->screen = 1; break;
    case 6:
      if (!hold) {
        if (GPIO_Errori(w) == 1) {
          w->FineTuneNext = 0;
          return;
        }
        int view = w->ViewType.load();
        w->ViewType = static_cast<uint8_t>(view >= 5 || view < 1 ? 1 : view + 1);
        w->ScreenFlags = 0;
        w->peakHold[1].heldValue = 0;
        w->peakHold[1].holdCounter = 0;
        SetWorkImg(w);
        writeSetup(w);
        LogInfo("type to %d\n", w->ViewType.load());
      } else {
        w->ScreenFlags.fetch_or(kViewInfo);
        LoadBackgroundPicture(w, "status");
        w->screen = 14;
        if (w->EnableDebug.load() != 0) {
          static const char* const kDebug[] = {"SET stBy", "SET 5att", "SET 0att", "Exit dbg"};
          for (int k = 0; k < 4; ++k) SetKeyLabel(14, k + 3, 1, kDebug[k]);
        } else {
          for (int k = 2; k <= 6; ++k) SetKeyLabel(14, k, 1, " ");
        }
      }
      break;
    default: break;
  }
}

void MenuListKey(Works* w, int key) {
  int last = MenuCount.load() - (w->AdvancedMenu.load() != 0 ? 1 : 2);
  switch (key) {
    case 1:
      if ((w->ServiceFlags.load() & kServiceUiUpdateArmed) == 0) {
        Clear(w->NoticeFlags, kNoticeMenuLock);
        w->screen = 0;
      }
      break;
    case 3: w->MenuItem = Prev(w->MenuItem.load(), last); break;
    case 4: w->MenuItem = Next(w->MenuItem.load(), last); break;
    case 6: w->screen = 2; break;
    default: break;
  }
}

int MenuEditKey(Works* w, int key) {
  switch (key) {
    case 2: return ModifyParameter(w, kEditLeft);
    case 3: return ModifyParameter(w, kEditRight);
    case 4: return ModifyParameter(w, kEditMinus);
    case 5: return ModifyParameter(w, kEditPlus);
    case 6: {
      bool firmwareBefore = (w->ServiceFlags.load() & kServiceFirmwareStarted) != 0;
      int item = w->MenuItem.load();
      ModifyParameter(w, kEditEnter);
      uint8_t views = w->ScreenFlags.load();
      if (item == 34 && !firmwareBefore && (w->ServiceFlags.load() & kServiceFirmwareStarted) != 0) {
        w->screen = 0;  // the firmware update started: the work screen shows its progress
      } else if ((views & kViewBankTable) != 0) {
        w->screen = 6;
      } else if ((views & kViewFilters) != 0) {
        w->screen = 12;
      } else if ((views & kViewSpectrum) != 0) {
        w->screen = 15;
      } else if ((w->ServiceFlags.load() & kServiceUiUpdateArmed) == 0) {
        w->screen = 1;
      }
      return 0;
    }
    default: return 0;
  }
}

void TunerPageKey(Works* w, int key, bool hold) {
  switch (key) {
    case 1:
      w->FineTuneNext = 0;
      Clear(w->NoticeFlags, kNoticeBypassNotSaved | kNoticeTuneNotEnabled | kNoticeBypassActive);
      if (w->tuneState.load() == 0) w->screen = 0;
      break;
    case 2: TuneFineKey(w); break;
    case 3: TuneCompleteKey(w); break;
    case 4:
      switch (TuneBypassToggle(w)) {
        case TuneBypassResult::NotEnabled: return;
        case TuneBypassResult::Restored: GestioneLoadTuneVal(w); break;
        case TuneBypassResult::Bypassed: break;
      }
      SaveToBank(w, w->NumBanco, w->antenna);
      break;
    case 6: {
      int handled = GPIO_Errori(w);
      w->FineTuneNext = 0;
      if (handled == 1) return;
      Clear(w->NoticeFlags, kNoticeBypassNotSaved);
      if (!hold) {
        if ((w->AutoTuneMode.load() & 1) == 0) {
          w->NoticeFlags.fetch_or(kNoticeTuneNotEnabled);
        } else if (w->ManualTune.load() == 0) {
          w->ManualTune = 1;
          IncPNTIn_CMDLinear(kCmdReadTuneValue, w);
          w->screen = 4;
          ImpostaLblManuale(w);
        } else {
          w->ManualTune = 0;
        }
      } else {
        LogProgress("-------------RESET MACCHINA \n");
        IncPNTIn_CMDLinear(kCmdProtectionOff, w);
        IncPNTIn_CMDLinear(kCmdClearProtections, w);
        if (w->ModeWorkIdx.load() != 0) IncPNTIn_CMDLinear(kCmdSetFrequency, w);
        IncPNTIn_CMDLinear(kCmdThresholds, w);
        IncPNTIn_CMDLinear(kCmdAmpOperate, w);
        IncPNTIn_CMDLinear(kCmdAntennaInput, w);
        IncPNTIn_CMDLinear(kCmdSelectAntenna, w);
        IncPNTIn_CMDLinear(kCmdAttenuator, w);
      }
      break;
    }
    default: break;
  }
}

int ManualTuneKey(Works* w, int key, bool hold) {
  switch (key) {
    case 1:
      if (!hold) {
        w->CarrierRequest = static_cast<uint8_t>((w->CarrierRequest.load() | 0x01) & ~0x02);
        w->SaveBank = w->NumBanco.load();
        w->SaveAntenna = w->antenna.load();
        w->screen = 8;
      } else if (TuneNextMode(w)) {
        ImpostaLblManuale(w);
      }
      return 0;
    case 2: TuneLDown(w); break;
    case 3: TuneLUp(w); break;
    case 4: TuneCDown(w); break;
    case 5: TuneCUp(w); break;
    case 6: {
      uint8_t req = w->CarrierRequest.load();
      if ((req & 0x02) == 0) {
        if ((w->ampState0.load() & 0x01) != 0) {
          w->antennaIn = 0;
          IncPNTIn_CMDLinear(kCmdAntennaInput, w);
          req |= 0x10;
        }
        w->CarrierRequest = static_cast<uint8_t>(req | 0x03);
        SetKeyLabel(4, 6, 1, "StopTX");
      } else {
        w->CarrierRequest = static_cast<uint8_t>((req | 0x01) & ~0x32);
        SetKeyLabel(4, 6, 1, "StartTX");
      }
      return 0;
    }
    default: return 0;
  }
  ImpostaLblManuale(w);
  return hold ? 1 : 0;
}

void BankTableKey(Works* w, int key, bool hold) {
  int last = w->NumBands.load() - 1;
  switch (key) {
    case 1:
      if (!hold) {
        Clear(w->ScreenFlags, kViewBankTable);
        SetWorkImg(w);
        w->screen = 0;
      } else {
        w->ShutdownState = 1;
      }
      break;
    case 2:
      ChangeInterfaceBanco(w);
      RefreshInterfaceLabel(w);
      break;
    case 3: w->BankRow = Prev(w->BankRow.load(), last < 0 ? 0 : last); break;
    case 4: w->BankRow = Next(w->BankRow.load(), last < 0 ? 0 : last); break;
    case 5: w->screen = 9; break;
    case 6:
      w->BankColumn = 0;
      w->screen = 7;
      break;
    default: break;
  }
}

void BandRowKey(Works* w, int key) {
  switch (key) {
    case 1:
      LoadTabConfig(w, w->NumBanco);
      RefreshInterfaceLabel(w);
      w->BankColumn = -1;
      w->screen = 6;
      break;
    case 2: w->BankColumn = Prev(w->BankColumn.load(), 4); break;
    case 3: w->BankColumn = Next(w->BankColumn.load(), 4); break;
    case 4: ModifytabAntenna(w, 1); break;
    case 5: ModifytabAntenna(w, 0); break;
    case 6: SaveTabConfig(w, w->NumBanco); break;
    default: break;
  }
}

void SaveTuneKey(Works* w, int key) {
  switch (key) {
    case 1: w->screen = 0; break;
    case 2: w->SaveBank = Next(w->SaveBank.load(), Banks(w) - 1); break;
    case 3: w->SaveAntenna = Next(w->SaveAntenna.load(), 2); break;
    case 6:
      if (DecodeModoFromTuneval(w->TuneVal.load()) == 3) {
        w->NoticeFlags.fetch_or(kNoticeBypassNotSaved);
      } else {
        LoadTabAtu(w, w->SaveBank, w->SaveAntenna);
        InsertTuneToMem(w, w->SaveBank, w->SaveAntenna);
        LoadAllBankTable(w, w->NumBanco);
      }
      w->screen = 3;
      break;
    default: break;
  }
}

void BankUtilityKey(Works* w, int screen, int key) {
  int banks = Banks(w);
  if (screen == 9) {
    switch (key) {
      case 1:
        RefreshInterfaceLabel(w);
        w->screen = 6;
        break;
      case 2:
        w->CopyOrigin = w->NumBanco.load();
        w->screen = 10;
        break;
      case 3:
        w->ResetBank = w->NumBanco.load();
        w->screen = 11;
        break;
      default: break;
    }
  } else if (screen == 10) {
    switch (key) {
      case 1: w->screen = 6; break;
      case 2: w->CopyOrigin = Next(w->CopyOrigin.load(), banks - 1); break;
      case 3: w->CopyDest = Next(w->CopyDest.load(), banks - 1); break;
      case 6:
        CopyBank(w, w->CopyOrigin, w->CopyDest);
        // The copy leaves the origin bank in the working tables; the amplifier goes on with the
        // bank the panel shows.
        LoadAllBankTable(w, w->NumBanco);
        w->BandIdxAuto = -1;
        w->screen = 6;
        break;
      default: break;
    }
  } else {
    switch (key) {
      case 1: w->screen = 6; break;
      case 2: w->ResetBank = Next(w->ResetBank.load(), banks); break;
      case 6:
        DeleteBank(w, w->ResetBank);
        w->screen = 6;
        break;
      default: break;
    }
  }
}

void InfoPageKey(Works* w, int key, bool hold) {
  if (key == 1) {
    if (!hold) {
      EscFromStatus(w);
      w->screen = 0;
    } else {
      w->ShutdownState = 1;
    }
    return;
  }
  if (w->EnableDebug.load() == 0) return;
  switch (key) {
    case 3: SaveToBankDebug(w, w->NumBanco, 4); break;
    case 4: SaveToBankDebug(w, w->NumBanco, 3); break;
    case 5: SaveToBankDebug(w, w->NumBanco, 0); break;
    case 6:
      w->EnableDebug = 0;
      writeSetup(w);
      break;
    default: break;
  }
}

}  // namespace

void SetKeyEventObserver(KeyEventObserver observer) { g_observer.store(observer); }

int DecodeTasto(Works* w, int key, uint8_t holdFlags) {
  if (KeyEventObserver observer = g_observer.load()) observer(w, key, holdFlags);
  // From the power-off hold on, the panel's keys do nothing.
  if (w->ShutdownState.load() != 0) return 0;
  if (key < 1 || key > 6) return 0;
  bool hold = (holdFlags & (1u << (key - 1))) != 0;
  LogProgress("key %d %s\n", key, hold ? "hold" : "press");
  // A key that wakes the screen does nothing else.
  if (DisattivoScreenSave(w) == 1) return 0;
  Clear(w->NoticeFlags, kNoticeLocked);
  int repeat = 0;
  int screen = w->screen.load();
  switch (screen) {
    case 0: WorkScreenKey(w, key, hold); break;
    case 1: MenuListKey(w, key); break;
    case 2: repeat = MenuEditKey(w, key); break;
    case 3: TunerPageKey(w, key, hold); break;
    case 4: repeat = ManualTuneKey(w, key, hold); break;
    case 5:
      // No part of the system opens the link retry page; should it be open, either key closes it.
      if (key == 5 || key == 6) w->screen = 0;
      break;
    case 6: BankTableKey(w, key, hold); break;
    case 7: BandRowKey(w, key); break;
    case 8: SaveTuneKey(w, key); break;
    case 9:
    case 10:
    case 11: BankUtilityKey(w, screen, key); break;
    // The filter and spectrum settings lists and editors, ESC of the lists among their keys.
    case 12:
    case 13: FilterEditorKey(w, key); break;
    case 14: InfoPageKey(w, key, hold); break;
    case 15:
    case 16: SpectrumEditorKey(w, key); break;
    default:
      LogError("key %d on unknown screen %d: back to the work screen\n", key, screen);
      w->screen = 0;
      break;
  }
  // The notice of a coming hold lasts until the end of the key event.
  Clear(w->NoticeFlags, kNoticeSecondFunction);
  return repeat;
}
