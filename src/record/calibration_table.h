// One row of the per-frequency calibration and protection-threshold table of /opt/set/config.txt.
#pragma once

#include <cstdint>

struct ThresholdRow {
  uint32_t start;         // first frequency of the row's range, Hz
  uint32_t secondFreq;    // stored, not used
  float fwdFactor;        // W per (count + KostFORW)^2
  float reflFactor;       // W per (count + KostREFL)^2
  float inFactor;         // W per (count + KostPWRIN)^2
  float correction;       // share of the forward power added to the reflected power
  float inLimit;          // input power limit, W
  float currentLimit;     // A
  float reflLimit;        // W
  float fwdLimit;         // W
  int32_t extra[10];      // stored, not used
  int32_t last;           // stored, not used
};
