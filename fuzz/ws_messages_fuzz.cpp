// Fuzz target: the binary messages of an authorised remote client, read frame by frame from a memory stream as the server reads them and acted on (status commands, CAT text, heartbeat, CW events, audio configuration, EXT IO text, audio), with the answers read back from the client's socket.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <opus/opus.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "record/setup.h"
#include "record/setup_text.h"
#include "fuzz_board.h"
#include "remote/playback_ring.h"
#include "remote/ws_frame.h"
#include "remote/ws_messages.h"
#include "frames/ws_send.h"
#include "remote/ws_stream.h"
#include "record/transceiver_params.h"
#include "tuner/bank_table.h"

namespace {

// The codecs and the playback ring, made once: the decoder is reset for every input, the ring's
// samples steer nothing.
OpusEncoder* g_encoder = nullptr;
OpusDecoder* g_decoder = nullptr;
RingFrame g_ring[kRingFrames];
int g_playbackDevice;  // stands for an open playback device: the intake only looks whether there is one

void MakeCodecs() {
  if (g_decoder != nullptr) return;
  int err = 0;
  g_encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK) FuzzFail("no Opus encoder: %s", opus_strerror(err));
  g_decoder = opus_decoder_create(48000, 2, &err);
  if (err != OPUS_OK) FuzzFail("no Opus decoder: %s", opus_strerror(err));
}

// The settings files a message may write (a bank change saves the settings, the antenna, tuner
// and attenuator commands save the bank's table): removed, so that no input sees another's.
void RemoveWrittenFiles() {
  FuzzRemoveBoardFile(kSetupPath);
  char path[64];
  for (int bank = 0; bank < kBankCount; ++bank) {
    AntennaTableFileName(bank, path, sizeof path);
    FuzzRemoveBoardFile(path);
  }
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The frames the server wrote to the client since the last look, each as its payload.
std::vector<std::vector<uint8_t>> TakeAnswers(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2 || bytes[at] != 0x82 || bytes[at + 1] > 126) FuzzFail("answer not a binary frame");
    // A short length, or 126 and the length in the next two bytes (the details can pass 125).
    size_t head = bytes[at + 1] == 126 ? 4 : 2;
    if (bytes.size() - at < head) FuzzFail("answer frame cut short");
    size_t length = head == 4 ? size_t{bytes[at + 2]} << 8 | bytes[at + 3] : bytes[at + 1];
    if (bytes.size() - at - head < length) FuzzFail("answer frame cut short");
    frames.emplace_back(bytes.begin() + static_cast<long>(at + head), bytes.begin() + static_cast<long>(at + head + length));
    at += head + length;
  }
  return frames;
}

bool Is(const uint8_t* payload, const char* type) { return payload[0] == type[0] && payload[1] == type[1]; }

// What the client must have got back for one message, and the state the message may leave.
void CheckAfter(Works* w, const ClientFrame& frame, int clientFd) {
  std::vector<std::vector<uint8_t>> answers = TakeAnswers(clientFd);
  const uint8_t* p = frame.payload;
  const uint8_t* body = p + 2;
  const size_t bodyLength = static_cast<size_t>(frame.length - 2);
  const bool shortForm = frame.lengthCode <= 125;
  const int32_t cap = w->capChunk.load(), play = w->playChunk.load();
  if (cap < 1 || cap > kSlotFramesMax || play < 1 || play > kSlotFramesMax) FuzzFail("chunks of %d and %d frames", cap, play);
  int32_t buffered = w->bufferChunks.load();
  if (buffered < 0 || buffered >= kRingSlots) FuzzFail("%d chunks of buffering", buffered);
  int32_t in = w->cwQueueIn.load();
  if (in < 0 || in >= kCwQueueSize) FuzzFail("CW queue slot %d", in);
  if (w->Divide < 1 || w->Divide > 99) FuzzFail("spectrum divider %d", w->Divide.load());
  if (w->antenna < 0 || w->antenna >= kTabAtuAntennas) FuzzFail("antenna %d", w->antenna.load());
  if (w->NumBanco < 0 || w->NumBanco >= kBankCount) FuzzFail("bank %d", w->NumBanco.load());
  if (w->AttenuatorSel > 4) FuzzFail("attenuator selection %d", w->AttenuatorSel.load());

  if (shortForm && Is(p, "CF") && bodyLength >= 22) {
    // The echo: the body's first ten bytes and the chunk durations in force.
    if (answers.size() != 1 || answers[0].size() != 20 || !Is(answers[0].data(), "CF")) FuzzFail("no CF echo");
    const uint8_t* echo = answers[0].data() + 2;
    if (memcmp(echo, body, 10) != 0) FuzzFail("CF echo differs from the message");
    if (BigEndian32(echo + 10) != static_cast<uint32_t>(cap * 2500 / 120) ||
        BigEndian32(echo + 14) != static_cast<uint32_t>(play * 2500 / 120)) {
      FuzzFail("CF echo shows other chunk durations than %d and %d frames", cap, play);
    }
    return;
  }
  if (shortForm && Is(p, "HB")) {
    // The server's time, then the client's eight bytes (zeros for those it did not send).
    uint8_t stamp[8] = {};
    memcpy(stamp, body, bodyLength < sizeof stamp ? bodyLength : sizeof stamp);
    if (answers.size() != 1 || answers[0].size() != 18 || !Is(answers[0].data(), "HB")) FuzzFail("no HB answer");
    if (memcmp(answers[0].data() + 10, stamp, sizeof stamp) != 0) FuzzFail("HB answer carries other bytes");
    return;
  }
  if (Is(p, "ST") && bodyLength >= 6 && memcmp(body, "ZUNAEX", 6) == 0) {
    // The details query, whatever follows its name: the one details message.
    if (answers.size() != 1 || answers[0].size() < 2 || !Is(answers[0].data(), "EX")) FuzzFail("no details answer");
    return;
  }
  if (!answers.empty()) FuzzFail("%zu answers to a message %02x %02x", answers.size(), p[0], p[1]);
  if (shortForm && Is(p, "CW") && bodyLength >= 9) {
    const CwEvent& e = w->cwQueue[(in + kCwQueueSize - 1) % kCwQueueSize];
    if (e.clientSec != BigEndian32(body) || e.clientUsec != BigEndian32(body + 4) ||
        e.event != static_cast<char>(body[8])) {
      FuzzFail("CW event stored other than sent");
    }
  }
}

// dispStat's "ZUNARB" posts a reboot to the power micro and sleeps 4 s before it runs the reboot
// command: not for a fuzzer, which would only wait and reboot nothing.
bool AsksForReboot(const ClientFrame& frame) {
  return frame.length >= 8 && Is(frame.payload, "ST") && memcmp(frame.payload + 2, "ZUNARB", 6) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  MakeCodecs();
  RemoveWrittenFiles();
  FuzzWorks w;
  // An authorised client on a socket of its own; the EXT IO and CAT links write into /dev/null;
  // playback runs and the transceiver lets audio through.
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) FuzzFail("no socket pair");
  PublishClientSocket(w.get(), sockets[0]);
  w->wsockOnline = 1;
  int extIo = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int cat = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (extIo < 0 || cat < 0) FuzzFail("no /dev/null");
  w->serFD = extIo;
  w->catFD = cat;
  opus_encoder_ctl(g_encoder, OPUS_SET_BITRATE(OPUS_AUTO));
  opus_decoder_ctl(g_decoder, OPUS_RESET_STATE);
  w->opusEncoder = g_encoder;
  w->opusDecoder = g_decoder;
  w->playRing = g_ring;
  w->playHandle = &g_playbackDevice;
  w->playRunning = 1;
  w->playPrefill = -2;
  w->setup->EnableWrite = '1';
  w->rxParams->audioOn = 1;

  ClientStream stream;
  StreamOnMemory(&stream, data, size);
  // The receive buffer alone on the heap, so that any access beyond it is caught.
  auto buffer = std::make_unique<uint8_t[]>(kReceiveBufferSize);
  for (;;) {
    ClientFrame frame;
    FrameResult result = ReadClientFrame(&stream, buffer.get(), &frame, 0);
    if (result == FrameResult::Dropped) continue;
    if (result != FrameResult::Ok) break;
    if (frame.b0 != 0x82 || AsksForReboot(frame)) continue;
    MessageOutcome outcome = HandleBinaryMessage(w.get(), frame);
    FuzzSendQueuedCommands(w.get());
    if (frame.length >= 2) CheckAfter(w.get(), frame, sockets[1]);
    if (outcome == MessageOutcome::EndConnection) break;
  }
  CloseClientSocket(w.get());
  close(sockets[1]);
  close(extIo);
  // A failed CAT write closes the CAT link itself (catFD 0 then).
  if (w->catFD.load() > 0) close(w->catFD.load());
  return 0;
}
