// A remote client for the audio tests: reads every frame on a thread of its own, decodes the "SO" audio it receives and sends a tone as Opus "SO" frames at the pace of the board clock.
#include "audio_client.h"

#include <sys/socket.h>

#include "audio_tone.h"
#include "platform/board_clock.h"
#include "remote/audio_codec.h"

namespace {
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
}  // namespace

std::string AudioFrame(const std::string& packet) {
  // The length counts the two type bytes too: a 300-byte packet gives 302, sent high byte first as
  // 0x01 0x2e. Two bytes hold at most 65535.
  size_t n = packet.size() + 2;
  std::string out = {'\x82', '\x7e', static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
  return out + "SO" + packet;
}

AudioClient::AudioClient() {
  int err = 0;
  decoder_ = opus_decoder_create(48000, 2, &err);
  encoder_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(30000));
  TuneOpusEncoder(encoder_);
}

AudioClient::~AudioClient() {
  // The reading thread decodes with decoder_, so it has to be joined before the decoder is
  // destroyed.
  Leave();
  opus_decoder_destroy(decoder_);
  opus_encoder_destroy(encoder_);
}

bool AudioClient::Join(int port, const std::string& passphrase) {
  // The steps run left to right and stop at the first failure, in which case no thread is started.
  if (!c_.Connect(port) || c_.Handshake(LegacyRequest(kKey, port), 5000).empty() || !c_.SendText(passphrase))
    return false;
  reader_ = std::thread([this] { Read(); });
  return true;
}

void AudioClient::Leave() {
  // The reader sees the end of the connection and stops before the socket is closed.
  if (c_.fd() >= 0) shutdown(c_.fd(), SHUT_RDWR);
  // After a failed Join or an earlier Leave there is no thread to join, so the destructor can call
  // this again.
  if (reader_.joinable()) reader_.join();
  c_.Close();
}

std::vector<int16_t> AudioClient::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<size_t> AudioClient::PacketSizes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return packetSizes_;
}

std::vector<std::pair<int64_t, size_t>> AudioClient::Arrivals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

void AudioClient::SendTone(double hz, double db, int chunks, double speed, const std::function<void()>& each) {
  const int64_t start = BoardNowUs();
  const double periodUs = 10e3 / speed;
  for (int i = 0; i < chunks; ++i) {
    // sent_ carries on across calls, so a second tone starts at the sample position where the last
    // one ended.
    std::vector<int16_t> pcm = StereoTone(hz, db, sent_, 480);
    sent_ += 480;
    uint8_t packet[1500];
    int n = opus_encode(encoder_, pcm.data(), 480, packet, sizeof packet);
    if (n > 0) c_.SendRaw(AudioFrame(std::string(reinterpret_cast<char*>(packet), static_cast<size_t>(n))));
    each();
    // Each deadline is counted from the start, so encoding time does not add up: at speed 2, chunk
    // i = 3 ends at start + 20000 us.
    BoardSleepUntilUs(start + static_cast<int64_t>(periodUs * (i + 1)));
  }
}

void AudioClient::Read() {
  ServerFrame f;
  // A read that times out after 500 ms only ends the loop once the connection has ended.
  while (c_.ReadFrame(&f, 500) || !c_.ended()) {
    if (f.payload.rfind("SO", 0) != 0) continue;
    int16_t pcm[960 * 2];
    int frames = opus_decode(decoder_, reinterpret_cast<const uint8_t*>(f.payload.data() + 2),
                             static_cast<int>(f.payload.size() - 2), pcm, 960, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    packetSizes_.push_back(f.payload.size() - 2);
    if (frames > 0) received_.insert(received_.end(), pcm, pcm + 2 * frames);
    // A packet that fails to decode is still listed, with the frame count unchanged.
    arrivals_.emplace_back(BoardNowUs(), received_.size() / 2);
    // Emptied so that a timed-out read leaving f untouched cannot count this packet twice.
    f.payload.clear();
  }
}
