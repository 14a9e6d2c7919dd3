// Remote operation and audio fields of the works record.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "record/change_gate.h"

struct OpusEncoder;
struct OpusDecoder;

// Length of the ring of CW keying events the server fills and the CW thread empties.
constexpr int kCwQueueSize = 8000;

// One CW keying event from the remote client.
struct CwEvent {
  uint32_t clientSec;   // time stamp at the client
  uint32_t clientUsec;
  int32_t arrivalSec;   // local time of arrival
  int32_t arrivalUsec;
  char event;           // 'T' key down, 'R' key up, '+' DTR on, anything else DTR off
};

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
  std::atomic<void*> playHandle;      // the board layer's sound devices (SoundDevice*), nullptr when closed
  std::atomic<void*> capHandle;
  // The playback ring (remote/playback_ring.h): one stereo 16-bit frame per element, published
  // by the playback thread once the device is configured, nullptr before.
  std::atomic<std::atomic<uint32_t>*> playRing;
  pthread_mutex_t* wsockMutex;        // serialises writes to the client socket
  OpusEncoder* opusEncoder;
  OpusDecoder* opusDecoder;
  std::atomic<int32_t> AudioCompress; // non-zero: audio from the client is Opus-coded
  std::atomic<int32_t> opusBitrate;   // bitrate of audio to the client; 0 raw PCM
  std::atomic<int32_t> AudioBuffers;
  std::atomic<uint8_t> LocalRemote;   // 1: start in remote operation
  std::atomic<uint8_t> RemoteError;   // 1: remote operation failed or was refused

  // The WebSocket server's side (server thread only, but for the atomics).
  char wsockCmd[200];                 // text of the last "ST" message, for dispStat
  ChangeGate wsockChanges;            // the pace of the client's commands that rewrite files
  std::atomic<int32_t> wsockSession;  // 1 from a client's login until its session has fully ended
  CwEvent cwQueue[kCwQueueSize];      // keying events: the server writes, the CW thread reads
  std::atomic<int32_t> cwQueueIn;     // next slot the server writes; stored after the event
  std::atomic<int32_t> bufferChunksChanged;  // 1: a "CF" message changed bufferChunks
  // The playback ring's counters, reset when a client is accepted (the audio playback owns them).
  std::atomic<int32_t> playPrefill;   // pre-fill countdown; negative while chunks must still come
  std::atomic<int32_t> playWrite;     // next chunk slot the intake writes
  std::atomic<int32_t> playRead;      // next period the playback plays
  std::atomic<int32_t> playStart;     // 1 once playback may start
  std::atomic<int32_t> playRunning;   // 1 while the playback thread is set up
  std::atomic<int32_t> wsockListenPort;  // the port the server listens on, 0 while it does not
  std::atomic<int32_t> wsockPortWanted;  // the port the server last listened on or tried to
  std::atomic<int32_t> wsockListenError; // errno of the last failure to open that port, 0 when none
  std::atomic<uint32_t> wsockFramesSent; // frames written whole to the client, since start
  std::atomic<uint32_t> wsockFramesDropped;  // frames dropped: the socket was held, or the client stalled
  // The client socket's frames keep the length forms the existing client reads ("SO" audio in
  // the 16-bit form whatever its size); false: the shortest form, as browsers need. Set with the
  // socket (PublishClientSocket) from the request the handshake read.
  std::atomic<bool> wsockLegacyForms;
};
