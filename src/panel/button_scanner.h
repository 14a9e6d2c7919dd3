// The six front-panel buttons: debounce with the one-key interlock, press, hold and auto-repeat,
// the start-up key combinations and the power-off sequence.
#pragma once

#include <cstdint>

#include "panel/gpio_lines.h"
#include "panel/key_dispatch.h"

struct Works;

// Keys 1..6, leftmost first, on GPIO kPinFirstKey + k - 1.
constexpr int kKeyCount = 6;

// The power micro-controller's power-off command, sent while the power-off sequence runs.
constexpr uint8_t kTinyPowerOff = 0x85;

// What the scanner keeps between passes (private to the button thread).
struct ButtonScanner {
  int accepted[kKeyCount] = {1, 1, 1, 1, 1, 1};        // accepted level per key, 1 released
  int previous[kKeyCount] = {-1, -1, -1, -1, -1, -1};  // previous accepted level, -1 none seen yet
  int changes[kKeyCount] = {};                         // differing samples in a row
  uint8_t timingMask = 0;                              // keys whose press is being timed
  uint8_t latchedMask = 0;                             // keys whose hold was consumed
  int repeatCount = 0;
  int64_t pressStartUs = 0;                            // board time the timed press started
  int comboCount = 0;                                  // passes the start-up combination was seen
  int64_t shutdownMarkUs = 0;                          // board time of the last power-off step
  // Keys found down when the start-up phase ended (a combination held to its end): they act on
  // nothing, neither held nor let go, until every key has been seen released for a debounce time.
  uint8_t startupHeldMask = 0;
  int releasedPasses = 0;                              // passes in a row with every key up
  // Where key events go; a test puts its own dispatcher here.
  int (*dispatch)(Works* works, int key, uint8_t holdFlags) = DecodeTasto;
};

// One pass of the scanner over the pin levels read from GPLEV0 (bit n = GPIO n), at board
// time nowUs: the start-up combinations while the splash runs, otherwise debounce, press timing
// and the power-off sequence, with key events delivered to DecodeTasto.
void ScanButtons(Works* works, ButtonScanner* scanner, uint32_t levels, int64_t nowUs);
