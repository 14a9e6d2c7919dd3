// A remote client for the audio tests: reads every frame on a thread of its own, decodes the "SO" audio it receives and sends a tone as Opus "SO" frames at the pace of the board clock.
#pragma once

#include <opus/opus.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote_client.h"

// An "SO" frame as the client sends it: always in the 16-bit length form, unmasked.
std::string AudioFrame(const std::string& packet);

class AudioClient {
 public:
  AudioClient();
  ~AudioClient();
  AudioClient(const AudioClient&) = delete;
  AudioClient& operator=(const AudioClient&) = delete;

  // Connects, shakes hands and sends the passphrase; the reading thread starts.
  bool Join(int port, const std::string& passphrase);
  // Sends one binary message (type and body, e.g. "CATX;").
  bool SendMessage(const std::string& typeAndBody) { return c_.SendBinary(typeAndBody); }
  // Closes the connection without a word and waits for the reading thread.
  void Leave();
  // The audio received so far, decoded (interleaved stereo), and the sizes of its packets.
  std::vector<int16_t> Received();
  std::vector<size_t> PacketSizes();
  // When each "SO" packet arrived (board time in microseconds, BoardNowUs), with the decoded
  // frames received up to and including it.
  std::vector<std::pair<int64_t, size_t>> Arrivals();
  // Sends `chunks` 10 ms chunks of a tone as Opus "SO" frames, one every 10 ms / speed of
  // board time, calling `each` after each one.
  void SendTone(double hz, double db, int chunks, double speed, const std::function<void()>& each);

 private:
  void Read();

  RawClient c_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<int16_t> received_;
  std::vector<size_t> packetSizes_;
  std::vector<std::pair<int64_t, size_t>> arrivals_;
  OpusDecoder* decoder_ = nullptr;
  OpusEncoder* encoder_ = nullptr;
  long sent_ = 0;
};
