// The frame senders to the remote client: one unmasked binary frame per message, written whole under wsockMutex with a bounded wait.
#include "frames/ws_send.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <opus.h>
#include <pthread.h>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/wall_time.h"
#include "platform/log.h"
#include "platform/net_stream.h"

namespace {

// Longest header: 0x82, 126 and a 16-bit length.
constexpr int kLongHeader = 4;
// Largest data after the type of a message sender: the transceiver's parameter payloads (under
// 2000 bytes) and CAT answers fit.
constexpr int kMessageDataMax = 2048;
// Largest audio chunk: 20 ms of stereo at 48 kHz, the size of a playback ring slot.
constexpr int kAudioFramesMax = 960;
// One spectrum piece: long header, "SP", total, offset and the data.
constexpr int kSpectrumFrameBytes = kLongHeader + 2 + 8 + kSpectrumPiece;
static_assert(kSpectrumFrameBytes == 526);

// The published client connection (wsockFD is its descriptor), nullptr while there is none.
// Changed only with wsockMutex held.
std::atomic<NetConn*> g_client{nullptr};
// The connection of a client socket published by its descriptor alone.
NetConn g_socketOnly;
// The connection a failed write has shut down, so that the frames after it are not written
// into it and the failure is reported once. Changed only with wsockMutex held.
std::atomic<NetConn*> g_ended{nullptr};
// Since when (board ms) the client's socket has had no room, -1 while it has. Changed only with
// wsockMutex held.
std::atomic<int64_t> g_fullSinceMs{-1};

// Writes the frame header for a payload of `payload` bytes (type and data): the short form up to
// kShortFrameData bytes of data, the 16-bit form above (or always, with sixteenBit), as every
// client reads it. Returns the header's length.
int PutHeader(uint8_t* frame, int payload, bool sixteenBit = false) {
  frame[0] = 0x82;
  if (payload <= kShortFrameData + 2 && !sixteenBit) {
    frame[1] = static_cast<uint8_t>(payload);
    return 2;
  }
  frame[1] = 126;
  frame[2] = static_cast<uint8_t>(payload >> 8);
  frame[3] = static_cast<uint8_t>(payload);
  return kLongHeader;
}

void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// Tries wsockMutex kSendLockAttempts times, 1 ms apart. On failure counts the dropped frame and
// gives the last error code and the attempts made.
bool LockForFrame(Works* w, int* error, int* attempts) {
  pthread_mutex_t* mutex = w->wsockMutex;
  int rc = EINVAL;
  int attempt = 0;
  while (mutex != nullptr && attempt < kSendLockAttempts) {
    ++attempt;
    rc = pthread_mutex_trylock(mutex);
    if (rc == 0) return true;
    if (attempt < kSendLockAttempts) BoardSleepMs(1);
  }
  ++w->wsockFramesDropped;
  *error = rc;
  *attempts = attempt;
  return false;
}

bool LockForFrame(Works* w) {
  int error = 0, attempts = 0;
  return LockForFrame(w, &error, &attempts);
}

void UnlockAfterFrame(Works* w) {
  if (pthread_mutex_unlock(w->wsockMutex) != 0) LogError("mutex cannot be unlocked");
}

// A client that does not take a frame, or a socket that fails: the connection is shut down (the
// server thread's read then ends it) and no sender writes to it any more.
void EndStalledConnection(Works* w, NetConn* conn, int error) {
  NetShutdown(conn);
  g_ended = conn;
  w->wsockOnline = 0;
  ++w->wsockFramesDropped;
  if (error == 0) {
    LogError("client stalled: frame not written, connection ended");
  } else {
    LogError("client write error %d (%s): frame not written, connection ended", error, strerror(error));
  }
}

// A client slower than the streams: while its socket is full, frames are dropped whole and the
// connection goes on, so that a short hold-up on its link costs frames, not the connection. One
// that takes nothing for kStalledClientMs has stopped reading and is let go.
bool DropWhileFull(Works* w, NetConn* conn) {
  const int64_t now = BoardNowMs();
  int64_t since = g_fullSinceMs.load();
  if (since < 0) {
    g_fullSinceMs = now;
    LogError("client too slow: frames dropped while its socket is full");
  } else if (now - since >= kStalledClientMs) {
    EndStalledConnection(w, conn, 0);
    return false;
  }
  ++w->wsockFramesDropped;
  return true;
}

// Writes the frame whole, or nothing of it, or ends the connection: a socket without room drops
// the frame (DropWhileFull); one with room takes it within kFrameWriteBoundMs or the connection
// ends. Returns the bytes written.
size_t WriteFrameWithin(Works* w, const uint8_t* frame, size_t length) {
  NetConn* conn = g_client.load();
  if (conn == nullptr || w->wsockFD.load() < 0 || conn == g_ended.load()) return 0;
  if (!NetHasRoom(conn)) {
    DropWhileFull(w, conn);
    return 0;
  }
  int error = 0;
  size_t sent = NetWriteWithin(conn, frame, length, kFrameWriteBoundMs, &error);
  if (sent == length) {
    ++w->wsockFramesSent;
    g_fullSinceMs = -1;
  } else {
    EndStalledConnection(w, conn, error);
  }
  return sent;
}

// The common procedure of a message sender: online check, pause, the lock, one frame of the
// type and data, the release. Data longer than a short frame takes goes out in the long form.
void SendMessage(Works* w, const char* type, const void* data, int length, const char* lockMessage) {
  if (w->wsockOnline.load() == 0) return;
  if (length < 0 || (length > 0 && data == nullptr)) return;
  if (length > kMessageDataMax) {
    LogError("frame %.2s of %d bytes dropped: longer than %d", type, length, kMessageDataMax);
    return;
  }
  uint8_t frame[kLongHeader + 2 + kMessageDataMax];
  int header = PutHeader(frame, length + 2);
  memcpy(frame + header, type, 2);
  if (length > 0) memcpy(frame + header + 2, data, static_cast<size_t>(length));
  BoardSleepUs(10);
  if (!LockForFrame(w)) {
    LogError("%s", lockMessage);
    return;
  }
  WriteFrameLocked(w, frame, static_cast<size_t>(header + 2 + length));
  UnlockAfterFrame(w);
}

// "HB" and "CF": the type and a fixed number of bytes, the ones given and zeros after them.
// With a time stamp, the time of day goes before the bytes, taken with the lock held so that
// it is as close to the write as it can be.
void SendAnswer(Works* w, const char* type, const uint8_t* data, int length, int fixed, bool stamp,
                const char* lockFormat) {
  if (w->wsockOnline.load() == 0) return;
  BoardSleepUs(10);
  int error = 0, attempts = 0;
  if (!LockForFrame(w, &error, &attempts)) {
    LogError(lockFormat, error, attempts);
    return;
  }
  uint8_t frame[2 + 2 + 8 + 18] = {};
  const int stampBytes = stamp ? 8 : 0;
  const int payload = 2 + stampBytes + fixed;
  int header = PutHeader(frame, payload);
  memcpy(frame + header, type, 2);
  if (stamp) {
    const WallTime now = BoardWallTime();
    PutBigEndian32(frame + header + 2, static_cast<uint32_t>(now.sec));
    PutBigEndian32(frame + header + 6, static_cast<uint32_t>(now.usec));
  }
  if (data != nullptr && length > 0) {
    memcpy(frame + header + 2 + stampBytes, data, static_cast<size_t>(length < fixed ? length : fixed));
  }
  WriteFrameLocked(w, frame, static_cast<size_t>(header + payload));
  UnlockAfterFrame(w);
}

}  // namespace

bool WriteFrameLocked(Works* w, const uint8_t* frame, size_t length) {
  return WriteFrameWithin(w, frame, length) == length;
}

void sendWebSockStatusFrame(Works* w, const char* text, int length) {
  SendMessage(w, "ST", text, length, "mutex cannot be locked d");
}

void sendWebSockCatFrame(Works* w, const char* data, int length) {
  SendMessage(w, "CA", data, length, "mutex cannot be locked e");
}

void sendWebSockSerParFrame(Works* w, const uint8_t* data, int length) {
  SendMessage(w, "PA", data, length, "mutex cannot be locked c");
}

void sendWebSockDetailsFrame(Works* w, const char* text, int length) {
  SendMessage(w, "EX", text, length, "mutex cannot be locked x");
}

void sendWebSockSerSpectrFrame(Works* w, const uint8_t* data, int totalLength) {
  if (w->wsockOnline.load() == 0 || data == nullptr || totalLength <= 0) return;
  uint8_t frame[kSpectrumFrameBytes];
  PutHeader(frame, kSpectrumFrameBytes - kLongHeader);
  memcpy(frame + kLongHeader, "SP", 2);
  PutBigEndian32(frame + kLongHeader + 2, static_cast<uint32_t>(totalLength));
  uint8_t* piece = frame + kLongHeader + 10;
  for (int offset = 0; offset < totalLength; offset += kSpectrumPiece) {
    if (w->wsockOnline.load() == 0) return;
    PutBigEndian32(frame + kLongHeader + 6, static_cast<uint32_t>(offset));
    const int take = totalLength - offset < kSpectrumPiece ? totalLength - offset : kSpectrumPiece;
    memcpy(piece, data + offset, static_cast<size_t>(take));
    memset(piece + take, 0, static_cast<size_t>(kSpectrumPiece - take));
    BoardSleepUs(10);
    if (!LockForFrame(w)) {
      LogError("mutex cannot be locked a");
      continue;
    }
    const bool written = WriteFrameLocked(w, frame, sizeof frame);
    UnlockAfterFrame(w);
    if (!written) return;
  }
}

void sendWebSockAudioFrame(Works* w, const int16_t* pcm) {
  if (w->wsockOnline.load() == 0 || pcm == nullptr) return;
  const int frames = w->capChunk.load();
  if (frames <= 0 || frames > kAudioFramesMax) return;
  BoardSleepUs(10);
  if (!LockForFrame(w)) {
    LogError("mutex cannot be locked h");
    return;
  }
  // The payload goes after the longest header; a short one is written just before it.
  uint8_t frame[kLongHeader + 2 + kAudioFramesMax * 4];
  uint8_t* payload = frame + kLongHeader + 2;
  const int rawBytes = frames * 4;
  int length = rawBytes;
  // The encoder is used with the socket's lock held, so that its uses never overlap.
  if (w->opusBitrate.load() != 0) {
    if (w->opusEncoder == nullptr) {
      UnlockAfterFrame(w);
      return;
    }
    length = opus_encode(w->opusEncoder, pcm, frames, payload, rawBytes);
    if (length < 0) {
      LogProgress("encode failed: %s\n", opus_strerror(length));
      UnlockAfterFrame(w);
      return;
    }
  } else {
    // 16-bit little-endian, interleaved as captured.
    for (int i = 0; i < frames * 2; ++i) {
      const uint16_t sample = static_cast<uint16_t>(pcm[i]);
      payload[2 * i] = static_cast<uint8_t>(sample);
      payload[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
  }
  // The existing client reads audio in the 16-bit form only; browsers need the shortest form.
  uint8_t header[kLongHeader];
  const int headerBytes = PutHeader(header, length + 2, w->wsockLegacyForms.load());
  uint8_t* start = payload - 2 - headerBytes;
  memcpy(start, header, static_cast<size_t>(headerBytes));
  memcpy(payload - 2, "SO", 2);
  const size_t total = static_cast<size_t>(headerBytes + 2 + length);
  const size_t written = WriteFrameWithin(w, start, total);
  if (written != total) LogError("rc(%d) != length+6(%d)", static_cast<int>(written), static_cast<int>(total));
  UnlockAfterFrame(w);
}

void sendWebSockHebFrame(Works* w, const uint8_t* data, int length) {
  SendAnswer(w, "HB", data, length, 8, true, "mutex cannot be locked hebframe %d %d");
}

void sendWebSockCfgFrame(Works* w, const uint8_t* data, int length) {
  SendAnswer(w, "CF", data, length, 18, false, "mutex cannot be locked cfgframe %d %d");
}

bool SendWebSockControlFrame(Works* w, uint8_t b0, const uint8_t* payload, int length) {
  if (length < 0 || length > 125 || (length > 0 && payload == nullptr)) return false;
  if (w->wsockFD.load() < 0) return false;
  uint8_t frame[2 + 125];
  frame[0] = b0;
  frame[1] = static_cast<uint8_t>(length);
  if (length > 0) memcpy(frame + 2, payload, static_cast<size_t>(length));
  if (!LockForFrame(w)) return false;
  const bool written = WriteFrameLocked(w, frame, static_cast<size_t>(2 + length));
  UnlockAfterFrame(w);
  return written;
}

void PublishClientConnection(Works* w, NetConn* conn, bool legacyForms) {
  pthread_mutex_t* mutex = w->wsockMutex;
  if (mutex != nullptr) pthread_mutex_lock(mutex);
  g_ended = nullptr;
  g_fullSinceMs = -1;
  w->wsockLegacyForms = legacyForms;
  g_client = conn;
  w->wsockFD = conn->fd;
  if (mutex != nullptr) pthread_mutex_unlock(mutex);
}

void PublishClientSocket(Works* w, int fd, bool legacyForms) {
  pthread_mutex_t* mutex = w->wsockMutex;
  if (mutex != nullptr) pthread_mutex_lock(mutex);
  NetOpen(&g_socketOnly, fd);
  if (mutex != nullptr) pthread_mutex_unlock(mutex);
  PublishClientConnection(w, &g_socketOnly, legacyForms);
}

void CloseClientSocket(Works* w) {
  // A blocking lock: a sender in the middle of a frame finishes it (within its bound) before the
  // descriptor goes, and every sender after this sees no client.
  pthread_mutex_t* mutex = w->wsockMutex;
  if (mutex != nullptr) pthread_mutex_lock(mutex);
  w->wsockOnline = 0;
  NetConn* conn = g_client.exchange(nullptr);
  w->wsockFD = -1;
  w->wsockLegacyForms = false;
  g_ended = nullptr;
  g_fullSinceMs = -1;
  if (conn != nullptr && NetClose(conn) != 0) LogError("TCP close Error");
  if (mutex != nullptr) pthread_mutex_unlock(mutex);
}
