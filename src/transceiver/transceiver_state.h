// Transceiver link descriptors and the companion parameter block of the works record.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct TransceiverParams;

struct TransceiverState {
  std::atomic<int32_t> catFD;     // USB CAT link, 0 when closed
  std::atomic<int32_t> serFD;     // EXT IO link
  std::atomic<int32_t> catSerFD;  // serial CAT link
  TransceiverParams* rxParams;    // parameter block, guarded by serMutPtr
  pthread_mutex_t* serMutPtr;
  std::atomic<uint8_t> CarrierRequest;
  std::atomic<uint8_t> RadioTx;          // the transceiver transmits (EXT IO parameter frames)  // tune-carrier request bits for the EXT IO link
};
