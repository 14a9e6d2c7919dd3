// The six front-panel buttons: debounce with the one-key interlock, press, hold and auto-repeat,
// the start-up key combinations and the power-off sequence.
#include "panel/button_scanner.h"

#include "record/globals.h"
#include "record/works.h"
#include "platform/log.h"

namespace {

// A level change is accepted at the sixth differing sample in a row.
constexpr int kDebounceSamples = 5;
// The start-up combinations count when seen on more passes than this.
constexpr int kComboPasses = 5;
// Hold thresholds of the auto-repeat after the first hold event, and how many use the slower one.
constexpr double kRepeatSlowSeconds = 0.1;
constexpr double kRepeatFastSeconds = 0.02;
constexpr int kSlowRepeats = 14;
// The notice "Entering second function..." shows from this long before a hold fires.
constexpr double kNoticeLeadSeconds = 0.15;
// Power-off: the release is shown this long before the power-off starts, and the command is
// repeated at this interval.
constexpr int64_t kReleaseShownUs = 300000;
constexpr int64_t kPowerOffRepeatUs = 1500000;

constexpr uint8_t KeyBit(int key) { return static_cast<uint8_t>(1u << (key - 1)); }

int RawLevel(uint32_t levels, int key) { return static_cast<int>((levels >> (kPinFirstKey + key - 1)) & 1u); }

// The two start-up combinations on the raw levels: keys 4, 5 and 6 turn the debug mode on,
// keys 3 and 4 the advanced menu, once seen on more than five passes in a row.
void WatchStartupCombinations(Works* w, ButtonScanner* s, uint32_t levels) {
  bool debugKeys = RawLevel(levels, 4) == 0 && RawLevel(levels, 5) == 0 && RawLevel(levels, 6) == 0;
  bool advancedKeys = RawLevel(levels, 3) == 0 && RawLevel(levels, 4) == 0;
  if (debugKeys || advancedKeys) {
    if (s->comboCount > kComboPasses) {
      if (debugKeys)
        w->EnableDebug = 1;
      else
        w->AdvancedMenu = 1;
    } else {
      ++s->comboCount;
    }
  } else {
    s->comboCount = 0;
  }
  // Keys down now belong to the start-up phase (a combination), not to the key events that follow.
  s->startupHeldMask = static_cast<uint8_t>((~levels >> kPinFirstKey) & 0x3Fu);
  s->releasedPasses = 0;
}

// Keys held through the start-up phase stay without events until the whole panel has been up
// for a debounce time, so that their release and its bounce are not taken as presses.
void ForgetStartupKeysOnceReleased(ButtonScanner* s, uint32_t levels) {
  if (s->startupHeldMask == 0) return;
  if ((levels & kKeyPinsMask) != kKeyPinsMask) {
    s->releasedPasses = 0;
  } else if (++s->releasedPasses > kDebounceSamples) {
    s->startupHeldMask = 0;
  }
}

// Per key in order 1..6: a raw level that differs from the accepted one is accepted at its sixth
// differing sample in a row, and only while every other key is released. A sample at the
// accepted level starts the count again, so that isolated glitches on a line never add up to a
// press (or a release).
void Debounce(ButtonScanner* s, uint32_t levels) {
  for (int i = 0; i < kKeyCount; ++i) {
    int raw = RawLevel(levels, i + 1);
    if (raw == s->accepted[i]) {
      s->changes[i] = 0;
      continue;
    }
    if (s->changes[i] < kDebounceSamples) {
      ++s->changes[i];
      continue;
    }
    bool othersReleased = true;
    for (int j = 0; j < kKeyCount; ++j)
      if (j != i && s->accepted[j] != 1) othersReleased = false;
    if (othersReleased) {
      s->accepted[i] = raw;
      s->changes[i] = 0;
    }
  }
}

double HoldThreshold(const ButtonScanner* s) {
  if (s->repeatCount == 0) return TIME_LONG_PRESS.load();
  return s->repeatCount <= kSlowRepeats ? kRepeatSlowSeconds : kRepeatFastSeconds;
}

// Start, hold (with auto-repeat when the dispatcher asks for it) and release of key k.
void TimePress(Works* w, ButtonScanner* s, int key, int64_t nowUs) {
  const int i = key - 1;
  const uint8_t bit = KeyBit(key);
  const bool pressed = s->accepted[i] == 0;
  if (s->timingMask == 0 && pressed) {
    s->timingMask |= bit;
    s->pressStartUs = nowUs;
  }
  if (pressed && (s->startupHeldMask & bit) != 0) s->latchedMask |= bit;
  if ((s->timingMask & bit) != 0 && pressed && (s->latchedMask & bit) == 0) {
    double late = static_cast<double>(nowUs - s->pressStartUs) / 1e6 - HoldThreshold(s);
    if (late > -kNoticeLeadSeconds) w->NoticeFlags.fetch_or(kNoticeSecondFunction);
    if (late > 0) {
      s->latchedMask |= bit;
      if (s->dispatch(w, key, s->latchedMask) != 0) {
        s->latchedMask &= static_cast<uint8_t>(~bit);
        ++s->repeatCount;
        s->pressStartUs = nowUs;
      }
    }
  }
  if (s->accepted[i] != s->previous[i]) {
    bool released = s->accepted[i] == 1;
    if (released && (s->latchedMask & bit) == 0 && s->previous[i] != -1) s->dispatch(w, key, 0);
    s->previous[i] = s->accepted[i];
    if (released) {
      s->timingMask &= static_cast<uint8_t>(~bit);
      s->latchedMask &= static_cast<uint8_t>(~bit);
      s->repeatCount = 0;
    }
  }
}

// After a hold of the power-off key: its release is shown, then the power-off command goes to
// the power micro-controller, again and again until the power goes. A reboot blocks the keys
// too but never switches the power off: the board must come back up by itself.
void RunPowerOff(Works* w, ButtonScanner* s, int64_t nowUs) {
  const bool key1Released = s->accepted[0] == 1;
  switch (w->ShutdownState.load()) {
    case kShutdownRequested:
      if (key1Released) {
        s->shutdownMarkUs = nowUs;
        w->ShutdownState = kShutdownReleased;
      }
      break;
    case kShutdownReleased:
      if (key1Released && nowUs - s->shutdownMarkUs > kReleaseShownUs) {
        s->shutdownMarkUs = nowUs;
        w->ShutdownState = kShutdownPowerOff;
      }
      break;
    case kShutdownPowerOff:
      if (nowUs - s->shutdownMarkUs > kPowerOffRepeatUs) {
        LogProgress("SHUT DOWN> SEND TINY CMD\n");
        tempflag_processextREMLOCOFF = kTinyPowerOff;
        s->shutdownMarkUs = nowUs;
      }
      break;
    default:
      break;
  }
}

}  // namespace

void ScanButtons(Works* works, ButtonScanner* scanner, uint32_t levels, int64_t nowUs) {
  if (startInitThread.load() != 0) {
    WatchStartupCombinations(works, scanner, levels);
    return;
  }
  ForgetStartupKeysOnceReleased(scanner, levels);
  Debounce(scanner, levels);
  TimePress(works, scanner, 1, nowUs);
  RunPowerOff(works, scanner, nowUs);
  for (int key = 2; key <= kKeyCount; ++key) TimePress(works, scanner, key, nowUs);
}
