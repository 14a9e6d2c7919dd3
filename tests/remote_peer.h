// The remote client's end of a connected socket pair for the frame senders' tests, and a decoder of the frames that arrive on it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "record/works.h"
#include "frames/ws_send.h"

// One frame as the client decodes it: the first byte, whether the length came in the 16-bit
// form, and the payload.
struct PeerFrame {
  uint8_t b0 = 0;
  bool longForm = false;
  std::string payload;
  std::string Type() const { return payload.substr(0, 2); }
  std::string Data() const { return payload.substr(2); }
};

// Splits bytes into the frames they hold, as an RFC 6455 client reads server frames (never
// masked). Bytes of an incomplete last frame are left in *rest.
inline std::vector<PeerFrame> DecodeFrames(const std::string& bytes, std::string* rest = nullptr) {
  std::vector<PeerFrame> frames;
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    PeerFrame f;
    f.b0 = b(at);
    size_t length = b(at + 1) & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (at + 4 > bytes.size()) break;
      length = static_cast<size_t>(b(at + 2)) << 8 | b(at + 3);
      header = 4;
      f.longForm = true;
    }
    if (at + header + length > bytes.size()) break;
    f.payload = bytes.substr(at + header, length);
    frames.push_back(f);
    at += header + length;
  }
  if (rest != nullptr) *rest = bytes.substr(at);
  return frames;
}

inline uint32_t BigEndian32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// A socket pair whose first end is published as the client socket of a works record (with its
// own wsockMutex) and whose second end is the client. The record is online once Attach returns.
class RemotePeer {
 public:
  RemotePeer() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~RemotePeer() {
    if (works_ != nullptr) {
      CloseClientSocket(works_);
      works_->wsockMutex = nullptr;
    } else if (fds_[0] >= 0) {
      close(fds_[0]);
    }
    if (fds_[1] >= 0) close(fds_[1]);
  }
  RemotePeer(const RemotePeer&) = delete;
  RemotePeer& operator=(const RemotePeer&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int serverFd() const { return fds_[0]; }
  int clientFd() const { return fds_[1]; }
  pthread_mutex_t* mutex() { return &mutex_; }

  void Attach(Works* works) {
    works_ = works;
    works->wsockMutex = &mutex_;
    PublishClientSocket(works, fds_[0]);
    works->wsockOnline = 1;
  }
  // The client goes away (its end is closed).
  void CloseClient() {
    close(fds_[1]);
    fds_[1] = -1;
  }

  // Everything that arrives until nothing more comes for quietMs (real time).
  std::string ReadAll(int quietMs = 100) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
      pollfd p{fds_[1], POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      ssize_t n = read(fds_[1], chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
  }
  // What one read takes, waiting up to timeoutMs for it ("" when nothing came).
  std::string ReadOnce(int timeoutMs) {
    char chunk[4096];
    pollfd p{fds_[1], POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return "";
    ssize_t n = read(fds_[1], chunk, sizeof chunk);
    return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : "";
  }
  std::vector<PeerFrame> ReadFrames(int quietMs = 100) {
    std::string rest;
    std::vector<PeerFrame> frames = DecodeFrames(ReadAll(quietMs), &rest);
    EXPECT_EQ(rest.size(), 0u) << "a frame arrived in part";
    return frames;
  }

 private:
  int fds_[2] = {-1, -1};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  Works* works_ = nullptr;
};
