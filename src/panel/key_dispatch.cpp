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
#include "panel/menu_items.h"
#include "panel/menu_model.h"
#include "panel/panel_keys.h"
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

// Works as a state machine over w->screen: DecodeTasto filters an event, reads the screen number
// once and hands the key to that screen's handler, which acts and stores the next screen. The
// handlers keep no state of their own; selections, notices and open views live in the atomics of
// Works, and label texts in Novamenu under the drawing lock. A handler's return value matters only
// on screens 2 and 4, where 1 asks for more hold events of the same key. Several screens depend on
// values preset by the screen before them, such as SaveBank, CopyOrigin and BankColumn.
std::atomic<KeyEventObserver> g_observer{nullptr};

// While the amplifier transmits or switches to or from transmission (bits 0..2 of ampState1, bit 3
// of ampState3) the bank and the antenna stay as they are. Wider than the lock of the update
// actions, which looks at transmission (bit 0) alone.
bool BankAntennaLocked(Works* w) {
  return (w->ampState1.load() & 0x07) != 0 || (w->ampState3.load() & 0x08) != 0;
}

// The bits go in one atomic step, so a flag that another thread sets in the same byte at that
// moment is not lost, as it could be with a separate load and store.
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
  SetKeyLabel(Screen::BankTable, KeyNumber(BankTableKey::Interface), 2, text);
}

// Never less than 1, so that Banks(w) - 1 is a valid last index for Next even while MAXbank is 0.
int Banks(Works* w) { return w->MAXbank.load() > 0 ? w->MAXbank.load() : 1; }

void WorkScreenKeys(Works* w, int key, bool hold) {
  if (key != KeyNumber(WorkKey::View) && EscFromStatus(w) == 1) return;
  switch (static_cast<WorkKey>(key)) {
    case WorkKey::Mem:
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
        w->screen = Screen::BankTable;
      } else {
        Clear(w->ScreenFlags, kViewBankTable);
        SetWorkImg(w);
      }
      break;
    case WorkKey::InAtt:
      if (!hold) {
        w->AttenuatorSel = static_cast<uint8_t>(w->AttenuatorSel.load() + 1);
        SetAtt(w);
      }
      break;
    case WorkKey::Ant:
      if (BankAntennaLocked(w) && w->EnableDebug.load() == 0) {
        w->NoticeFlags.fetch_or(kNoticeLocked);
      } else {
        w->antenna = Next(w->antenna.load(), 2);
        SetAnt(w);
      }
      break;
    case WorkKey::Tune: w->screen = Screen::Tuner; break;
    case WorkKey::Set: w->screen = Screen::MenuList; break;
    case WorkKey::View:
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
        w->screen = Screen::Info;
        if (w->EnableDebug.load() != 0) {
          static const char* const kDebug[] = {"SET stBy", "SET 5att", "SET 0att", "Exit dbg"};
          for (int k = 0; k < 4; ++k) SetKeyLabel(Screen::Info, KeyNumber(InfoKey::SetStandby) + k, 1, kDebug[k]);
        } else {
          for (int k = 2; k <= kPanelKeys; ++k) SetKeyLabel(Screen::Info, k, 1, " ");
        }
      }
      break;
    default: break;
  }
}

void MenuListKeys(Works* w, int key) {
  int last = MenuCount.load() - (w->AdvancedMenu.load() != 0 ? 1 : 2);
  switch (static_cast<MenuListKey>(key)) {
    case MenuListKey::Back:
      if ((w->ServiceFlags.load() & kServiceUiUpdateArmed) == 0) {
        Clear(w->NoticeFlags, kNoticeMenuLock);
        w->screen = Screen::Work;
      }
      break;
    case MenuListKey::Up: w->MenuItem = Prev(w->MenuItem.load(), last); break;
    case MenuListKey::Down: w->MenuItem = Next(w->MenuItem.load(), last); break;
    case MenuListKey::Enter: w->screen = Screen::MenuEdit; break;
    default: break;
  }
}

int MenuEditKeys(Works* w, int key) {
  switch (static_cast<MenuEditKey>(key)) {
    case MenuEditKey::Left: return ModifyParameter(w, kEditLeft);
    case MenuEditKey::Right: return ModifyParameter(w, kEditRight);
    case MenuEditKey::Minus: return ModifyParameter(w, kEditMinus);
    case MenuEditKey::Plus: return ModifyParameter(w, kEditPlus);
    case MenuEditKey::Enter: {
      bool firmwareBefore = (w->ServiceFlags.load() & kServiceFirmwareStarted) != 0;
      bool firmwareItem = w->MenuItem.load() == MenuIndex(SettingsItem::FirmwareUpdate);
      ModifyParameter(w, kEditEnter);
      uint8_t views = w->ScreenFlags.load();
      if (firmwareItem && !firmwareBefore && (w->ServiceFlags.load() & kServiceFirmwareStarted) != 0) {
        w->screen = Screen::Work;  // the firmware update started: the work screen shows its progress
      } else if ((views & kViewBankTable) != 0) {
        w->screen = Screen::BankTable;
      } else if ((views & kViewFilters) != 0) {
        w->screen = Screen::FilterList;
      } else if ((views & kViewSpectrum) != 0) {
        w->screen = Screen::SpectrumList;
      } else if ((w->ServiceFlags.load() & kServiceUiUpdateArmed) == 0) {
        w->screen = Screen::MenuList;
      }
      return 0;
    }
    default: return 0;
  }
}

void TunerPageKeys(Works* w, int key, bool hold) {
  switch (static_cast<TunerKey>(key)) {
    case TunerKey::Back:
      w->FineTuneNext = 0;
      Clear(w->NoticeFlags, kNoticeBypassNotSaved | kNoticeTuneNotEnabled | kNoticeBypassActive);
      if (w->tuneState.load() == 0) w->screen = Screen::Work;
      break;
    case TunerKey::TuneFine: TuneFineKey(w); break;
    case TunerKey::Tune: TuneCompleteKey(w); break;
    case TunerKey::Atu:
      switch (TuneBypassToggle(w)) {
        case TuneBypassResult::NotEnabled: return;
        case TuneBypassResult::Restored: GestioneLoadTuneVal(w); break;
        case TuneBypassResult::Bypassed: break;
      }
      SaveToBank(w, w->NumBanco, w->antenna);
      break;
    case TunerKey::Manual: {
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
          w->screen = Screen::ManualTune;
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

int ManualTuneKeys(Works* w, int key, bool hold) {
  switch (static_cast<ManualTuneKey>(key)) {
    case ManualTuneKey::Back:
      if (!hold) {
        w->CarrierRequest = static_cast<uint8_t>((w->CarrierRequest.load() | 0x01) & ~0x02);
        w->SaveBank = w->NumBanco.load();
        w->SaveAntenna = w->antenna.load();
        w->screen = Screen::SaveTune;
      } else if (TuneNextMode(w)) {
        ImpostaLblManuale(w);
      }
      return 0;
    case ManualTuneKey::DownL: TuneLDown(w); break;
    case ManualTuneKey::UpL: TuneLUp(w); break;
    case ManualTuneKey::DownC: TuneCDown(w); break;
    case ManualTuneKey::UpC: TuneCUp(w); break;
    case ManualTuneKey::StartTx: {
      uint8_t req = w->CarrierRequest.load();
      if ((req & 0x02) == 0) {
        if ((w->ampState0.load() & 0x01) != 0) {
          w->antennaIn = 0;
          IncPNTIn_CMDLinear(kCmdAntennaInput, w);
          req |= 0x10;
        }
        w->CarrierRequest = static_cast<uint8_t>(req | 0x03);
        SetKeyLabel(Screen::ManualTune, KeyNumber(ManualTuneKey::StartTx), 1, "StopTX");
      } else {
        w->CarrierRequest = static_cast<uint8_t>((req | 0x01) & ~0x32);
        SetKeyLabel(Screen::ManualTune, KeyNumber(ManualTuneKey::StartTx), 1, "StartTX");
      }
      return 0;
    }
    default: return 0;
  }
  ImpostaLblManuale(w);
  return hold ? 1 : 0;
}

void BankTableKeys(Works* w, int key, bool hold) {
  int last = w->NumBands.load() - 1;
  switch (static_cast<BankTableKey>(key)) {
    case BankTableKey::Back:
      if (!hold) {
        Clear(w->ScreenFlags, kViewBankTable);
        SetWorkImg(w);
        w->screen = Screen::Work;
      } else {
        w->ShutdownState = kShutdownRequested;
      }
      break;
    case BankTableKey::Interface:
      ChangeInterfaceBanco(w);
      RefreshInterfaceLabel(w);
      break;
    case BankTableKey::Up: w->BankRow = Prev(w->BankRow.load(), last < 0 ? 0 : last); break;
    case BankTableKey::Down: w->BankRow = Next(w->BankRow.load(), last < 0 ? 0 : last); break;
    case BankTableKey::Utilities: w->screen = Screen::BankUtilities; break;
    case BankTableKey::Enter:
      w->BankColumn = 0;
      w->screen = Screen::BandRowEdit;
      break;
    default: break;
  }
}

void BandRowKeys(Works* w, int key) {
  switch (static_cast<BandRowKey>(key)) {
    case BandRowKey::Back:
      LoadTabConfig(w, w->NumBanco);
      RefreshInterfaceLabel(w);
      w->BankColumn = -1;
      w->screen = Screen::BankTable;
      break;
    case BandRowKey::Left: w->BankColumn = Prev(w->BankColumn.load(), 4); break;
    case BandRowKey::Right: w->BankColumn = Next(w->BankColumn.load(), 4); break;
    case BandRowKey::Minus: ModifytabAntenna(w, 1); break;
    case BandRowKey::Plus: ModifytabAntenna(w, 0); break;
    case BandRowKey::Save: SaveTabConfig(w, w->NumBanco); break;
    default: break;
  }
}

void SaveTuneKeys(Works* w, int key) {
  switch (static_cast<SaveTuneKey>(key)) {
    case SaveTuneKey::Esc: w->screen = Screen::Work; break;
    case SaveTuneKey::Bank: w->SaveBank = Next(w->SaveBank.load(), Banks(w) - 1); break;
    case SaveTuneKey::Ant: w->SaveAntenna = Next(w->SaveAntenna.load(), 2); break;
    case SaveTuneKey::Save:
      if (DecodeModoFromTuneval(w->TuneVal.load()) == 3) {
        w->NoticeFlags.fetch_or(kNoticeBypassNotSaved);
      } else {
        LoadTabAtu(w, w->SaveBank, w->SaveAntenna);
        InsertTuneToMem(w, w->SaveBank, w->SaveAntenna);
        LoadAllBankTable(w, w->NumBanco);
      }
      w->screen = Screen::Tuner;
      break;
    default: break;
  }
}

void BankUtilitiesKeys(Works* w, int key) {
  switch (static_cast<BankUtilitiesKey>(key)) {
    case BankUtilitiesKey::Back:
      RefreshInterfaceLabel(w);
      w->screen = Screen::BankTable;
      break;
    case BankUtilitiesKey::Copy:
      w->CopyOrigin = w->NumBanco.load();
      w->screen = Screen::BankCopy;
      break;
    case BankUtilitiesKey::Reset:
      w->ResetBank = w->NumBanco.load();
      w->screen = Screen::BankReset;
      break;
    default: break;
  }
}

void BankCopyKeys(Works* w, int key) {
  int banks = Banks(w);
  switch (static_cast<BankCopyKey>(key)) {
    case BankCopyKey::Back: w->screen = Screen::BankTable; break;
    case BankCopyKey::Origin: w->CopyOrigin = Next(w->CopyOrigin.load(), banks - 1); break;
    case BankCopyKey::Dest: w->CopyDest = Next(w->CopyDest.load(), banks - 1); break;
    case BankCopyKey::Start:
      CopyBank(w, w->CopyOrigin, w->CopyDest);
      // The copy leaves the origin bank in the working tables; the amplifier goes on with the
      // bank the panel shows.
      LoadAllBankTable(w, w->NumBanco);
      w->BandIdxAuto = -1;
      w->screen = Screen::BankTable;
      break;
    default: break;
  }
}

void BankResetKeys(Works* w, int key) {
  switch (static_cast<BankResetKey>(key)) {
    case BankResetKey::Back: w->screen = Screen::BankTable; break;
    case BankResetKey::Bank: w->ResetBank = Next(w->ResetBank.load(), Banks(w)); break;
    case BankResetKey::Start:
      DeleteBank(w, w->ResetBank);
      w->screen = Screen::BankTable;
      break;
    default: break;
  }
}

void InfoPageKeys(Works* w, int key, bool hold) {
  if (key == KeyNumber(InfoKey::Back)) {
    if (!hold) {
      EscFromStatus(w);
      w->screen = Screen::Work;
    } else {
      w->ShutdownState = kShutdownRequested;
    }
    return;
  }
  if (w->EnableDebug.load() == 0) return;
  switch (static_cast<InfoKey>(key)) {
    case InfoKey::SetStandby: SaveToBankDebug(w, w->NumBanco, 4); break;
    case InfoKey::Set5dB: SaveToBankDebug(w, w->NumBanco, 3); break;
    case InfoKey::Set0dB: SaveToBankDebug(w, w->NumBanco, 0); break;
    case InfoKey::ExitDebug:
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
  if (key < 1 || key > kPanelKeys) return 0;
  bool hold = (holdFlags & (1u << (key - 1))) != 0;
  LogProgress("key %d %s\n", key, hold ? "hold" : "press");
  // A key that wakes the screen does nothing else.
  if (DisattivoScreenSave(w) == 1) return 0;
  Clear(w->NoticeFlags, kNoticeLocked);
  int repeat = 0;
  Screen screen = w->screen.load();
  switch (screen) {
    case Screen::Work: WorkScreenKeys(w, key, hold); break;
    case Screen::MenuList: MenuListKeys(w, key); break;
    case Screen::MenuEdit: repeat = MenuEditKeys(w, key); break;
    case Screen::Tuner: TunerPageKeys(w, key, hold); break;
    case Screen::ManualTune: repeat = ManualTuneKeys(w, key, hold); break;
    case Screen::LinkRetry:
      // No part of the system opens the link retry page; should it be open, either key closes it.
      if (key == KeyNumber(LinkRetryKey::Retry) || key == KeyNumber(LinkRetryKey::Cancel)) w->screen = Screen::Work;
      break;
    case Screen::BankTable: BankTableKeys(w, key, hold); break;
    case Screen::BandRowEdit: BandRowKeys(w, key); break;
    case Screen::SaveTune: SaveTuneKeys(w, key); break;
    case Screen::BankUtilities: BankUtilitiesKeys(w, key); break;
    case Screen::BankCopy: BankCopyKeys(w, key); break;
    case Screen::BankReset: BankResetKeys(w, key); break;
    // The filter and spectrum settings lists and editors, ESC of the lists among their keys.
    case Screen::FilterList:
    case Screen::FilterEdit: FilterEditorKey(w, key); break;
    case Screen::Info: InfoPageKeys(w, key, hold); break;
    case Screen::SpectrumList:
    case Screen::SpectrumEdit: SpectrumEditorKey(w, key); break;
    default:
      LogError("key %d on unknown screen %d: back to the work screen\n", key, ScreenIndex(screen));
      w->screen = Screen::Work;
      break;
  }
  // The notice of a coming hold lasts until the end of the key event.
  Clear(w->NoticeFlags, kNoticeSecondFunction);
  return repeat;
}
