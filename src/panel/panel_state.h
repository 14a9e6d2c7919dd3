// Front-panel, view setting and power micro-controller fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// Notices of the parameters screen, bits of NoticeFlags.
constexpr uint8_t kNoticeSecondFunction = 0x01;  // "Entering second function..." before a hold
constexpr uint8_t kNoticeBypassNotSaved = 0x02;
constexpr uint8_t kNoticeTuneNotEnabled = 0x20;
constexpr uint8_t kNoticeBypassActive = 0x40;
constexpr uint8_t kNoticeWaitingForTune = 0x80;

// Service actions, bits of ServiceFlags.
constexpr uint8_t kServiceRemoteArmed = 0x02;  // remote service armed (menu, service keyboard)

struct PanelState {
  std::atomic<int32_t> screen;        // front-panel screen 0..16
  std::atomic<uint8_t> ScreenFlags;
  std::atomic<time_t> LastKeyTime;    // board time of the last key, seconds (BoardNowMs() / 1000)
  std::atomic<uint8_t> ScreenSaverOn;
  std::atomic<uint8_t> ServiceFlags;
  std::atomic<uint8_t> ShutdownState;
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
};
