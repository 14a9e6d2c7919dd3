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

  // Board probes.
  std::atomic<uint8_t> lanInfoBusy;   // a LAN probe runs
  std::atomic<int64_t> lanInfoTime;   // board time of the last probe, seconds; 0: none yet
  char lanStatusText[64];
  std::atomic<uint8_t> UiUpdateState; // a software update is offered
  char dateTimeText[32];
  std::atomic<float> cpuTemp;         // processor and graphics temperatures, degrees C
  std::atomic<float> cpuTemp2;
};
