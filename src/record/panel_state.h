// Front-panel, view setting and power micro-controller fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// Notices of the parameters screen, bits of NoticeFlags.
constexpr uint8_t kNoticeSecondFunction = 0x01;  // "Entering second function..." before a hold
constexpr uint8_t kNoticeBypassNotSaved = 0x02;
constexpr uint8_t kNoticeRemoteError = 0x04;     // "Set to Local: Remote Error"
constexpr uint8_t kNoticeMenuLock = 0x08;        // the menu is held (UI update), no text
constexpr uint8_t kNoticeLocked = 0x10;          // "Locked operation."
constexpr uint8_t kNoticeTuneNotEnabled = 0x20;
constexpr uint8_t kNoticeBypassActive = 0x40;
constexpr uint8_t kNoticeWaitingForTune = 0x80;

// Service actions, bits of ServiceFlags.
constexpr uint8_t kServiceFirmwareArmed = 0x01; // firmware update armed
constexpr uint8_t kServiceRemoteArmed = 0x02;  // remote service armed (menu, service keyboard)
constexpr uint8_t kServiceFirmwareStarted = 0x04;
constexpr uint8_t kServiceUiUpdateArmed = 0x08; // UI software update armed: the menu does not leave

// Which file a failed save could not write (SaveFailed); the old file is still in place.
constexpr uint8_t kSaveFailNone = 0;
constexpr uint8_t kSaveFailSettings = 1;  // /opt/set/setup.txt
constexpr uint8_t kSaveFailFilters = 2;   // /opt/set/filter.txt
constexpr uint8_t kSaveFailPlotter = 3;   // /opt/set/plotter.txt
constexpr uint8_t kSaveFailLan = 4;       // the LAN settings
constexpr uint8_t kSaveFailBank = 5;      // the bank's antenna table

// The power-off sequence, values of ShutdownState; it only moves forward. From 1 on the panel's
// keys do nothing and the parameters line says what is going on.
constexpr uint8_t kShutdownNone = 0;
constexpr uint8_t kShutdownRequested = 1;  // a hold of PWROFF: waits for the key's release
constexpr uint8_t kShutdownReleased = 2;   // released: "Release Button to Shut Down" for a moment
constexpr uint8_t kShutdownPowerOff = 3;   // the power-off command goes to the power micro
constexpr uint8_t kShutdownRebooting = 4;  // the board reboots: keys blocked, no power-off command

// The front panel's screens, the values of screen. Each has its own six soft-key labels and key
// actions; the numbers index the label sets.
enum class Screen : int32_t {
  Work = 0,            // meters and spectrum
  MenuList = 1,        // the settings menu
  MenuEdit = 2,        // the selected menu item under edit
  Tuner = 3,
  ManualTune = 4,
  LinkRetry = 5,       // no part of the system opens it
  BankTable = 6,       // the memory table page
  BandRowEdit = 7,     // one row of the memory table under edit
  SaveTune = 8,
  BankUtilities = 9,
  BankCopy = 10,
  BankReset = 11,
  FilterList = 12,
  FilterEdit = 13,
  Info = 14,
  SpectrumList = 15,
  SpectrumEdit = 16,
};
constexpr int kScreenCount = 17;
constexpr int ScreenIndex(Screen s) { return static_cast<int>(s); }

// Full-page views, bits of ScreenFlags.
constexpr uint8_t kViewInfo = 0x01;
constexpr uint8_t kViewBankTable = 0x02;
constexpr uint8_t kViewFilters = 0x04;
constexpr uint8_t kViewSpectrum = 0x08;

struct PanelState {
  std::atomic<Screen> screen;
  std::atomic<uint8_t> ScreenFlags;
  std::atomic<time_t> LastKeyTime;    // board time of the last key, seconds (BoardNowMs() / 1000)
  std::atomic<uint8_t> ScreenSaverOn;
  std::atomic<uint8_t> ServiceFlags;
  std::atomic<uint8_t> ShutdownState;  // kShutdown...
  std::atomic<uint8_t> AdvancedMenu;
  std::atomic<uint8_t> NoticeFlags;
  std::atomic<uint8_t> EnableDebug;
  std::atomic<uint8_t> ViewType;      // work-screen layout
  std::atomic<uint8_t> ViewTX;
  std::atomic<uint8_t> PowerUnits;
  std::atomic<uint8_t> SaveScreenIdx; // index into SaveScreen
  std::atomic<uint8_t> ViewTimeStr;
  std::atomic<uint8_t> ViewTemp;

  // Power micro-controller link.
  std::atomic<uint8_t> tinyCmd;       // byte being clocked out, 0xFF idle
  std::atomic<uint8_t> TinyMailbox;   // command waiting for the button thread, 0 empty
  std::atomic<uint8_t> TinyVersion, TinyV12, TinyV15, TinyVamp, TinyStatus;
  std::atomic<uint8_t> TinyPollIndex;      // next slot of the poll cycle, 0..5
  std::atomic<int32_t> TinyPollCountdown;  // scan passes before the next choice
  std::atomic<uint8_t> tinyLinkOff;        // 1 when the button thread has no pins: nobody serves the link

  // Key dispatcher: menu cursor, manual tuning, the memory table's cursors, the save-tune and
  // bank utility choices.
  std::atomic<int32_t> MenuItem;      // selected menu item 0..36
  std::atomic<uint8_t> ManualTune;    // 1 while manual tuning is active
  std::atomic<int32_t> BankRow;       // memory table row, -1 none
  std::atomic<int32_t> BankColumn;    // field of the row editor 0..4, -1 none
  std::atomic<int32_t> SaveBank, SaveAntenna;
  std::atomic<int32_t> CopyOrigin, CopyDest;
  std::atomic<int32_t> ResetBank;     // MAXbank: every bank

  // Menu item choices, toggled by the item editor and shown by the item texts (0 or 1).
  std::atomic<uint8_t> FilterMenuChoice;
  std::atomic<uint8_t> PassphraseChoice;
  std::atomic<uint8_t> FactoryDefaultChoice;
  std::atomic<uint8_t> TurnOffChoice;
  std::atomic<uint8_t> AdvancedDefaultChoice;
  std::atomic<uint8_t> PlotFlags;     // bit 0 spectrum settings choice, bit 7 configuration type

  // Service actions and the filter and spectrum settings editors. Written by the button thread,
  // read by the redraw.
  std::atomic<uint8_t> UpdateResult;  // exit status of the last UI update, 0 success
  // Filter editor: the selected entry, field (0 start, 1 stop, 2 enabled), step index, the edit
  // copy and the result (0 none, 1 saved, 2 stop below start, 3 not saved).
  std::atomic<int32_t> FilterRow, FilterField, FilterStep;
  std::atomic<int32_t> FilterEditStart, FilterEditStop;
  std::atomic<uint8_t> FilterEditEnabled, FilterEditResult;
  // Spectrum settings editor: the selected entry, field (0 offset, 1 level, 2 position,
  // 3 division) and the edit copy.
  std::atomic<int32_t> PlotRow, PlotField;
  std::atomic<double> PlotEditOffset;
  std::atomic<int32_t> PlotEditLevel, PlotEditPos, PlotEditDiv;
  // The last save that failed (kSaveFail...), 0 after a save that worked; the screens show it.
  std::atomic<uint8_t> SaveFailed;
  // The firmware version the offered UI needs (the LAN probe reads it), for the update line.
  std::atomic<int32_t> FwRequiredMajor, FwRequiredMinor;
};
