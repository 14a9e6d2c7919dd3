// Run control and fault reporting fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>

struct SetupText;

struct CoreState {
  std::atomic<int32_t> running;           // non-zero while the system runs; 0 shuts everything down
  std::atomic<uint8_t> workImageRequest;  // 1: the supervisor redraws the work screen once
  // Code of a link thread that failed to open its port (1 amplifier, 2 serial CAT, 3 EXT IO,
  // 5 USB sample reader); -1 once acknowledged. The text is written before the code is stored.
  std::atomic<int32_t> LinkFault;
  char LinkFaultText[100];
  SetupText* setup;                       // the settings record, owned by main
  std::atomic<uint8_t> startupDone;       // the splash countdown has ended
  std::atomic<uint8_t> startupComplete;   // every start-up step has run; main only waits now
};
