// Transceiver link descriptors, the companion parameter block and the EXT IO request flags of the works record.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct TransceiverParams;

// Points of the spectrum trace the EXT IO link keeps for the spectrum display.
constexpr int kSpectrumTracePoints = 854;

struct TransceiverState {
  std::atomic<int32_t> catFD;     // USB CAT link, 0 when closed
  // EXT IO link, -1 while closed. Closed from the record's start, not from InitGlobalVar: the
  // factory default runs that while the link thread may hold the port open.
  std::atomic<int32_t> serFD{-1};
  std::atomic<int32_t> catSerFD;  // serial CAT link
  TransceiverParams* rxParams;    // parameter block, guarded by serMutPtr
  pthread_mutex_t* serMutPtr;
  // Manual tune carrier over the EXT IO link: bit0 a carrier command is pending, bit1 carrier
  // wanted (clear: receive wanted), bit4 the carrier waits for the amplifier's antenna-input
  // confirmation, bit5 that confirmation arrived.
  std::atomic<uint8_t> CarrierRequest;
  // Supervisor passes during which a transceiver-started tuning may not begin; 30 after "RX;".
  std::atomic<int32_t> CarrierHold;
  // Drive power for the transceiver: bit0 "TQ" pending, bit1 sent; the value in mW.
  std::atomic<uint8_t> PowerRequest;
  std::atomic<int32_t> PowerRequestValue;
  std::atomic<uint8_t> RadioTx;          // the transceiver transmits (EXT IO parameter frames)
  // Set once the parameter block was zeroed before the first parameter frame of the process.
  std::atomic<uint8_t> rxParamsStarted;
  // EXT IO frames decoded since start: parameter frames stored, spectrum frames stored.
  std::atomic<uint32_t> serParFrames;
  std::atomic<uint32_t> serSpectrumFrames;
  // Spectrum trace in dB from the EXT IO spectrum frames, guarded by serMutPtr.
  float spectrumTrace[kSpectrumTracePoints];
  // Serial CAT (FT-817) link: the frequency of the last valid reply, Hz; 0 until one came.
  std::atomic<uint32_t> catSerFreq;
  // FT-817 replies decoded and taken, and those refused (not BCD, or a frequency held back).
  std::atomic<uint32_t> catSerReplies;
  std::atomic<uint32_t> catSerRefused;
  // Next slot of cwQueue the CW thread takes.
  std::atomic<int32_t> cwQueueOut;
  // The end of a remote session asks the CW thread to drop its queue and release the key
  // (cwFlushAsked moves on); the thread answers by setting cwFlushDone to the same number.
  std::atomic<int32_t> cwFlushAsked;
  std::atomic<int32_t> cwFlushDone;
  std::atomic<int32_t> cwRunning;  // 1 while the CW thread runs
  // 1 while a USB sample reader runs: from its start until it has let go of the device. A reader
  // that ends on a device failure leaves the stored EnableFFT as the user set it; this says it
  // is off, so that the error recovery can start a new one.
  std::atomic<uint8_t> nebReadRunning;
};
