// The six front-panel keys, 1..6 from the left, named by the labels each screen gives them.
#pragma once

#include <type_traits>

constexpr int kPanelKeys = 6;

// Screen::Work.
enum class WorkKey : int { Mem = 1, InAtt = 2, Ant = 3, Tune = 4, Set = 5, View = 6 };
// Screen::MenuList.
enum class MenuListKey : int { Back = 1, Up = 3, Down = 4, Enter = 6 };
// Screen::MenuEdit.
enum class MenuEditKey : int { Left = 2, Right = 3, Minus = 4, Plus = 5, Enter = 6 };
// Screen::Tuner.
enum class TunerKey : int { Back = 1, TuneFine = 2, Tune = 3, Atu = 4, Manual = 6 };
// Screen::ManualTune.
enum class ManualTuneKey : int { Back = 1, DownL = 2, UpL = 3, DownC = 4, UpC = 5, StartTx = 6 };
// Screen::LinkRetry.
enum class LinkRetryKey : int { Retry = 5, Cancel = 6 };
// Screen::BankTable; a hold of BACK is PWROFF.
enum class BankTableKey : int { Back = 1, Interface = 2, Up = 3, Down = 4, Utilities = 5, Enter = 6 };
// Screen::BandRowEdit.
enum class BandRowKey : int { Back = 1, Left = 2, Right = 3, Minus = 4, Plus = 5, Save = 6 };
// Screen::SaveTune.
enum class SaveTuneKey : int { Esc = 1, Bank = 2, Ant = 3, Save = 6 };
// Screen::BankUtilities.
enum class BankUtilitiesKey : int { Back = 1, Copy = 2, Reset = 3 };
// Screen::BankCopy.
enum class BankCopyKey : int { Back = 1, Origin = 2, Dest = 3, Start = 6 };
// Screen::BankReset.
enum class BankResetKey : int { Back = 1, Bank = 2, Start = 6 };
// Screen::FilterList.
enum class FilterListKey : int { Esc = 1, Up = 3, Down = 4, Enter = 6 };
// Screen::FilterEdit.
enum class FilterEditKey : int { Back = 1, Next = 2, Step = 3, Minus = 4, Plus = 5, Save = 6 };
// Screen::Info; a hold of BACK is PWROFF, keys 3..6 act in the debug mode only.
enum class InfoKey : int { Back = 1, SetStandby = 3, Set5dB = 4, Set0dB = 5, ExitDebug = 6 };
// Screen::SpectrumList.
enum class SpectrumListKey : int { Esc = 1, SetDefault = 2, Up = 3, Down = 4, Type = 5, Enter = 6 };
// Screen::SpectrumEdit.
enum class SpectrumEditKey : int { Back = 1, Next = 2, Minus = 4, Plus = 5, Save = 6 };

// The key's number 1..6.
template <typename K>
  requires std::is_enum_v<K>
constexpr int KeyNumber(K key) {
  return static_cast<int>(key);
}
