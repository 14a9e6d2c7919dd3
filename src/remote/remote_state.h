// Remote operation and audio fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct OpusEncoder;
struct OpusDecoder;

struct RemoteState {
  std::atomic<int16_t> TcpPort;       // WebSocket server port
  std::atomic<int32_t> wsockFD;       // client socket, -1 when none
  std::atomic<uint32_t> wsockOnline;  // 1 while a remote connection is authorised
  char Passphrase[116];               // remote login secret; never logged
  std::atomic<int32_t> audioChannels;
  std::atomic<int32_t> playChunk;     // sample frames per chunk
  std::atomic<int32_t> capChunk;
  std::atomic<int32_t> bufferChunks;
  std::atomic<int32_t> sampleFormat;  // ALSA sample format code (2 = S16_LE)
  std::atomic<int32_t> sampleRate;
  void* playHandle;                   // ALSA handles and the playback ring
  void* capHandle;
  void* playRing;
  pthread_mutex_t* wsockMutex;        // serialises writes to the client socket
  OpusEncoder* opusEncoder;
  OpusDecoder* opusDecoder;
  std::atomic<int32_t> AudioCompress; // non-zero: audio from the client is Opus-coded
  std::atomic<int32_t> opusBitrate;   // bitrate of audio to the client; 0 raw PCM
  std::atomic<int32_t> AudioBuffers;
  std::atomic<uint8_t> LocalRemote;   // 1: start in remote operation
  std::atomic<uint8_t> RemoteError;   // 1: remote operation failed or was refused
};
