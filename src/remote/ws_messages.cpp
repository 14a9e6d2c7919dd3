// The messages of an authorised remote client: the binary message table ("CA", "ST", "HB", "CW", "CF", "SC", "PA", "SP", "SO") and the amplifier commands of "ST" (dispStat).
#include "remote/ws_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opus/opus.h>
#include <pthread.h>

#include "amplifier/command_queue.h"
#include "amplifier/error_recovery.h"
#include "amplifier/linear_codes.h"
#include "record/setup_text.h"
#include "threads/tiny_mailbox.h"
#include "record/works.h"
#include "panel/panel_ops.h"
#include "platform/board_clock.h"
#include "platform/wall_time.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "platform/serial_port.h"
#include "remote/audio_intake.h"
#include "record/change_gate.h"
#include "frames/ws_send.h"
#include "remote/status_details.h"
#include "transceiver/cat_link.h"
#include "tuner/bank_table.h"
#include "tuner/frequency_change.h"

namespace {

constexpr size_t kTextBuffer = 200;
// The longest chunk the audio paths take: one ring slot, 20 ms at 48 kHz.
constexpr int32_t kMaxChunkFrames = 960;
// The playback ring has 200 slots; the pre-fill depth stays inside it.
constexpr int32_t kMaxBufferChunks = 199;
// The Divide setting has room for two digits, and at least one block is analysed.
constexpr int kMaxDivide = 99;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The body as a text in a zero-filled buffer of kTextBuffer bytes; returns the bytes copied.
size_t CopyText(char* out, const uint8_t* body, size_t length) {
  memset(out, 0, kTextBuffer);
  size_t n = length < kTextBuffer - 1 ? length : kTextBuffer - 1;
  memcpy(out, body, n);
  return n;
}

bool WriteToExtIo(Works* w, const char* text, size_t length) {
  int fd = w->serFD.load();
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  return SerialWriteAll(fd, text, length);
}

void CatText(Works* w, const uint8_t* body, size_t length) {
  char text[kTextBuffer];
  size_t n = CopyText(text, body, length);
  if (strncmp(text, "XX;", 3) == 0) return;
  // A closed link has nothing to write to: the client's text is dropped, never written to
  // descriptor 0.
  if (CatWrite(w, text, n) == CatWriteResult::Failed) {
    LogError("TCP read Error 7a %d", errno);
    ExitCAT(w);
  }
}

void CwEventIn(Works* w, const uint8_t* body) {
  const WallTime now = BoardWallTime();
  int32_t in = w->cwQueueIn.load();
  if (in < 0 || in >= kCwQueueSize) in = 0;
  CwEvent& e = w->cwQueue[in];
  e.clientSec = BigEndian32(body);
  e.clientUsec = BigEndian32(body + 4);
  e.arrivalSec = static_cast<int32_t>(now.sec);
  e.arrivalUsec = now.usec;
  e.event = static_cast<char>(body[8]);
  w->cwQueueIn.store((in + 1) % kCwQueueSize);
}

// A chunk duration in microseconds as sample frames at 48 kHz, kept within one ring slot; a
// value that gives no frame at all keeps the chunk in force.
int32_t ChunkFrames(uint32_t microseconds, int32_t current) {
  int64_t frames = static_cast<int64_t>(microseconds) * 120 / 2500;
  if (frames <= 0) return current;
  return frames > kMaxChunkFrames ? kMaxChunkFrames : static_cast<int32_t>(frames);
}

void AudioConfiguration(Works* w, const uint8_t* body) {
  int32_t bitrate = static_cast<int32_t>(BigEndian32(body + 2));
  w->opusBitrate = bitrate;
  // The capture thread codes under the socket mutex: the encoder is changed under it too.
  if (bitrate != 0 && w->opusEncoder != nullptr && w->wsockMutex != nullptr) {
    pthread_mutex_lock(w->wsockMutex);
    int rc = opus_encoder_ctl(w->opusEncoder, OPUS_SET_BITRATE(bitrate));
    pthread_mutex_unlock(w->wsockMutex);
    if (rc != OPUS_OK) LogError("failed to set bitrate: %s", opus_strerror(rc));
  }
  w->AudioCompress = static_cast<int32_t>(BigEndian32(body + 6));
  w->capChunk = ChunkFrames(BigEndian32(body + 10), w->capChunk.load());
  w->playChunk = ChunkFrames(BigEndian32(body + 14), w->playChunk.load());
  int32_t chunks = static_cast<int32_t>(BigEndian32(body + 18));
  if (chunks < 0) chunks = 0;
  if (chunks > kMaxBufferChunks) chunks = kMaxBufferChunks;
  if (chunks != w->bufferChunks.load()) w->bufferChunksChanged = 1;
  w->bufferChunks = chunks;

  // The echo shows the chunk durations in force.
  uint8_t echo[18];
  memcpy(echo, body, sizeof echo);
  PutBigEndian32(echo + 10, static_cast<uint32_t>(w->capChunk.load() * 2500 / 120));
  PutBigEndian32(echo + 14, static_cast<uint32_t>(w->playChunk.load() * 2500 / 120));
  sendWebSockCfgFrame(w, echo, sizeof echo);
}

bool Is(const uint8_t* payload, const char* type) { return payload[0] == type[0] && payload[1] == type[1]; }

MessageOutcome WrongType(const ClientFrame& frame) {
  LogError("wrong message type: %x", frame.b0);
  return MessageOutcome::Continue;
}

}  // namespace

MessageOutcome HandleBinaryMessage(Works* w, const ClientFrame& frame) {
  if (frame.length < 2 || frame.payload == nullptr) return WrongType(frame);
  const uint8_t* p = frame.payload;
  const uint8_t* body = p + 2;
  const size_t bodyLength = static_cast<size_t>(frame.length - 2);
  const bool shortForm = frame.lengthCode <= 125;

  if (shortForm && Is(p, "CA")) {
    CatText(w, body, bodyLength);
  } else if (shortForm && Is(p, "ST")) {
    memset(w->wsockCmd, 0, sizeof w->wsockCmd);
    memcpy(w->wsockCmd, body, bodyLength < sizeof w->wsockCmd - 1 ? bodyLength : sizeof w->wsockCmd - 1);
    dispStat(w);
  } else if (shortForm && Is(p, "HB")) {
    uint8_t stamp[8] = {};
    memcpy(stamp, body, bodyLength < sizeof stamp ? bodyLength : sizeof stamp);
    sendWebSockHebFrame(w, stamp, sizeof stamp);
  } else if (shortForm && Is(p, "CW")) {
    if (bodyLength < 9) return WrongType(frame);
    CwEventIn(w, body);
  } else if (shortForm && Is(p, "CF")) {
    if (bodyLength < 22) return WrongType(frame);
    AudioConfiguration(w, body);
  } else if (shortForm && Is(p, "SC")) {
    LogInfo("ZEL, SC %-6.6s", reinterpret_cast<const char*>(body));
    char text[kTextBuffer];
    size_t n = CopyText(text, body, bodyLength);
    if (!WriteToExtIo(w, text, n)) {
      LogError("TCP read Error 7a %d", errno);
      return MessageOutcome::EndConnection;
    }
  } else if (shortForm && Is(p, "PA")) {
    char text[kTextBuffer];
    size_t n = CopyText(text, body, bodyLength);
    LogProgress("S BUFFER WEB SERVER : %s\n", text);
    LogInfo("ZEL, PA");
    LogProgress("ZEL, PA\n");
    if (!WriteToExtIo(w, text, n)) {
      LogError("TCP read Error 8a %d", errno);
      return MessageOutcome::EndConnection;
    }
  } else if (Is(p, "SP")) {
    // The client's spectrum is not used.
  } else if (Is(p, "SO")) {
    // Audio comes in the 16-bit length form from the existing client; a standard client sends
    // a short packet in the short form, as the protocol wants the shortest one.
    if (w->setup != nullptr && w->setup->EnableWrite.load() == '1' && w->playRunning.load() == 1)
      RemoteAudioIntake(w, body, static_cast<int>(bodyLength));
  } else {
    return WrongType(frame);
  }
  return MessageOutcome::Continue;
}

namespace {

bool Command(const char* text, const char* name) { return strncmp(text, name, strlen(name)) == 0; }

// The number behind a command, from the seventh character on.
int Number(const char* text) { return atoi(text + 6); }

void SpectrumOn(Works* w, char enable1600) {
  w->setup->FftActive = '1';
  w->setup->Enable1600 = enable1600;
  if (w->Divide.load() <= 1) w->Divide = 2;
}

// Commands that rewrite the bank or settings files pass one per kRemoteChangeGapMs: a client in
// a loop cannot wear the board's flash out or fill the amplifier's command queue.
bool Paced(Works* w) { return ChangeAllowed(&w->wsockChanges, BoardNowMs(), "Remote client"); }

void Reboot(Works* w) {
  CmandoTinyconAttesaStato(w, 0xC5);
  BoardSleepMs(4000);
  int rc = RunBoardCommand(BoardCommand::Reboot);
  if (rc != 0) LogError("reboot command failed: status %d", rc);
}

}  // namespace

void dispStat(Works* w) {
  const char* cmd = w->wsockCmd;
  // The details query changes nothing and comes every second or so: answered at once, without
  // the trace of the commands.
  if (Command(cmd, "ZUNAEX")) {
    SendAmplifierDetails(w);
    return;
  }
  LogProgress("BUFFER Wsocket : %s\n", cmd);
  if (w->setup == nullptr) return;
  if (Command(cmd, "ZUNABANK")) {
    if (!Paced(w)) return;
    LogProgress("ChangeBanco\n");
    ChangeBanco(w);
  } else if (Command(cmd, "ZUNAFT00")) {
    w->setup->FftActive = '0';
  } else if (Command(cmd, "ZUNAFT01")) {
    SpectrumOn(w, '0');
  } else if (Command(cmd, "ZUNAFT02")) {
    SpectrumOn(w, '1');
  } else if (Command(cmd, "ZUNAFD")) {
    int n = Number(cmd);
    if (n < 1 || n > kMaxDivide) {
      LogError("ZUNAFD %d refused: the spectrum divider is 1 to %d", n, kMaxDivide);
      return;
    }
    w->Divide = n;
  } else if (Command(cmd, "ZUNARB")) {
    Reboot(w);
  } else if (Command(cmd, "ZUNAAN")) {
    int n = Number(cmd);
    if (n < 1) return;
    if (n > kTabAtuAntennas) {
      LogError("ZUNAAN %d refused: the amplifier has %d antenna outputs", n, kTabAtuAntennas);
      return;
    }
    if (!Paced(w)) return;
    w->antenna = n - 1;
    SetAnt(w);
  } else if (Command(cmd, "ZUNAAT")) {
    int n = Number(cmd);
    if (n < 0 || !Paced(w)) return;
    w->AttenuatorSel = static_cast<uint8_t>(n > 255 ? 255 : n);
    SetAtt(w);
  } else if (Command(cmd, "ZUNARE")) {
    GPIO_Errori(w);
  } else if (Command(cmd, "ZUNATU0")) {
    if (!Paced(w)) return;
    w->TunerBypassed = 1;
    IncPNTIn_CMDLinear(kCmdTunerBypassKeep, w);
    SaveToBank(w, w->NumBanco.load(), w->antenna.load());
  } else if (Command(cmd, "ZUNATU1")) {
    if (!Paced(w)) return;
    w->TunerBypassed = 0;
    GestioneLoadTuneVal(w);
    SaveToBank(w, w->NumBanco.load(), w->antenna.load());
  }
  // "ZUNAPA0", "ZUNAPA1" and anything else: no action. Standby and operate are the attenuator's
  // fifth step ("ZUNAAT4") and a step from it, as the panel's key cycles them.
}
