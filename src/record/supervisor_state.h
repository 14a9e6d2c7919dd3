// Fields of the works record kept by the supervisor loop: the transmit layout and the meter needles.
#pragma once

#include <atomic>
#include <cstdint>

struct SupervisorState {
  std::atomic<int32_t> savedViewType;  // layout to restore after transmission, -1 none
  // Needle angles in radians: main and peak needle of meter 1, then of meter 2.
  std::atomic<float> meterAngle[4];
  // Value texts of the two meters, as the work screen shows them.
  char meterText1[16];
  char meterText2[16];
  // How the loop keeps its period: passes since start, and the longest pass (board µs) since the
  // value was last taken (exchange it with 0 to read it).
  std::atomic<uint32_t> supervisorPasses;
  std::atomic<int32_t> supervisorPassMaxUs;
};
