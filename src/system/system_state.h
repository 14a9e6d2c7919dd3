// LAN settings editor fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>

struct SystemState {
  // Cursor counters of the LAN address editors.
  std::atomic<int32_t> CntIP;
  std::atomic<int32_t> CntDNS;
  std::atomic<int32_t> CntNetMask;
  std::atomic<int32_t> CntGateway;
};
