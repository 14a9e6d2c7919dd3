// The EXT IO link thread with the companion transceiver: port set-up, frame reception, the parameter block and spectrum under serMut, and the carrier and power requests.
#include "transceiver/ext_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "amplifier/error_list.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/serial_port.h"
#include "record/playback_counters.h"
#include "frames/ws_send.h"
#include "transceiver/ext_io_frames.h"
#include "record/transceiver_params.h"

namespace {

constexpr int kLockAttempts = 10;

// serMut is only ever tried: ten attempts, 1 ms apart.
bool LockSerMut(Works* w) {
  if (w->serMutPtr == nullptr) return false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (pthread_mutex_trylock(w->serMutPtr) == 0) return true;
    if (attempt + 1 < kLockAttempts) BoardSleepMs(1);
  }
  LogError("serMut mutex cannot be locked");
  return false;
}

void UnlockSerMut(Works* w) {
  if (pthread_mutex_unlock(w->serMutPtr) != 0) LogError("serMut mutex cannot be unlocked");
}

// A silent or failing link: kErrNebExtIo (in EXT IO mode) and its log line, at most once per hold-off.
void ReportLinkTimeout(Works* w, int where) {
  static const char* const kMessages[] = {
      "---------------------------------------TIMEOUT EXT IO 1\n",
      "---------------------------------------TIMEOUT EXT IO 2\n",
      "---------------------------------------TIMEOUT EXT IO 3\n",
  };
  if (w->ErrorHoldoff.load() > 0) return;
  // The hold-off is claimed before the error shows, so whoever sees the error also sees it running.
  w->ErrorHoldoff = kExtIoErrorHoldoffMs;
  if (w->ModeWorkIdx.load() == 1) AddErrore(w, kErrNebExtIo);
  LogProgress("%s", kMessages[where - 1]);
}

void ReportOpenFailure(Works* w, const char* port, bool configureFailed) {
  LogError("Unable to open device %s", port);
  if (configureFailed) LogProgress("Serial: Unable to open device %s\n", port);
  w->serFD = -1;
  AddErrore(w, kErrExtIoOpen);
}

bool Send(Works* w, const char* text) {
  return writeSerialPort(w->serFD.load(), text, static_cast<int>(strlen(text)));
}

// Clears bit 0 of CarrierRequest unless the request (bits 0 and 1) changed since it was read:
// a new request set meanwhile stays pending for the next frame.
void CompleteCarrierRequest(Works* w, uint8_t seen) {
  uint8_t now = w->CarrierRequest.load();
  while ((now & 3) == (seen & 3)) {
    if (w->CarrierRequest.compare_exchange_weak(now, static_cast<uint8_t>(now & ~1))) return;
  }
}

// The spectrum for the remote client: rotated so that the bin under the receiver comes first.
void RotateForRemote(Works* w, const uint8_t* payload, int len) {
  if (w->wsockOnline.load() == 0) return;
  TransceiverParams params{};
  if (!getParameters(&params, w)) return;
  uint8_t rotated[kExtIoSpectrumBins];
  int count = RotateSpectrum(payload, len, SpectrumStartBin(params.mode, params.pitch, params.offset), rotated);
  if (count > 0) sendWebSockSerSpectrFrame(w, rotated, count);
}

// One frame after its kind byte: header, payload, decoding.
void ReceiveFrame(Works* w, uint8_t kind, uint8_t* payload) {
  uint8_t header[5];
  char type = 0;
  int len = 0;
  if (!decodeCmdParameters(w, header, &type, &len)) return;
  if (len < 0) {
    LogError("EXT IO: frame with damaged length %.4s skipped", reinterpret_cast<const char*>(header + 1));
    return;
  }
  if (kind == kExtIoSpectrumKind && type == '0') {
    if (readSerialPort(w, payload, len) < len) return;
    storeFFT(w, len, payload);
    if (w->setup->FftActive.load() == '0') RotateForRemote(w, payload, len);
  } else if (kind == kExtIoParameterKind && type == '1') {
    if (readSerialPort(w, payload, len) < len) return;
    storeParameters(w, len, payload);
    sendWebSockSerParFrame(w, payload, len);
  } else {
    LogError("Error3");
  }
}

}  // namespace

bool ExtIoLinkOn(Works* w) {
  return w->running.load() != 0 && w->setup != nullptr && w->setup->ExtIoEnable.load() == '1';
}

bool OpenExtIo(Works* w) {
  char port[sizeof w->setup->SerPort];
  snprintf(port, sizeof port, "%s", w->setup->SerPort);
  int fd = OpenSerialDevice(port);
  if (fd < 0) {
    ReportOpenFailure(w, port, false);
    return false;
  }
  // Raw: parity errors ignored, 8 data bits, receiver on, modem lines ignored, no output or line
  // processing, reads of at least one byte without a timer.
  const SerialSettings settings{B115200, false, false, 1, 0, false};
  if (ConfigureSerialPort(fd, settings) != 0) {
    close(fd);
    ReportOpenFailure(w, port, true);
    return false;
  }
  w->serFD = fd;
  LogInfo("OK works->serFD=%d (%s)", fd, port);
  LogProgress("------------------ OK works->serFD=%d (%s)\n", fd, port);
  return true;
}

bool writeSerialPort(int fd, const void* data, int len) {
  return SerialWriteAll(fd, data, len > 0 ? static_cast<size_t>(len) : 0);
}

int readSerialPort(Works* w, uint8_t* buf, int n) {
  int got = 0;
  const int64_t startMs = BoardNowMs();
  while (got < n && ExtIoLinkOn(w)) {
    int fd = w->serFD.load();
    int done = SerialReadAvailable(fd, buf + got, static_cast<size_t>(n - got));
    if (done > 0) {
      got += done;
      continue;
    }
    int64_t stalledMs = BoardNowMs() - startMs;
    if (stalledMs >= kExtIoSilentMs) ReportLinkTimeout(w, 3);
    int64_t waitMs = stalledMs < kExtIoSilentMs ? std::min<int64_t>(kExtIoSilentMs - stalledMs, kExtIoStopCheckMs)
                                                 : kExtIoStopCheckMs;
    if (done < 0) {
      BoardSleepMs(waitMs);  // a failing read is not repeated flat out
    } else {
      SerialWaitInput(fd, waitMs);
    }
  }
  return got;
}

bool decodeCmdParameters(Works* w, uint8_t* data, char* type, int* len) {
  if (readSerialPort(w, data, 5) < 5) return false;
  *type = static_cast<char>(data[0]);
  *len = DecodeFrameLength(data + 1);
  if (*len >= kExtIoPayloadMax) {
    LogProgress("----------> 3SERIAL : ERROR dataLength %d   %.4s!!!!!!\n", *len, reinterpret_cast<const char*>(data + 1));
    *len = kExtIoLengthClamp;
  }
  return true;
}

bool storeParameters(Works* w, int len, const uint8_t* payload) {
  if (w->rxParams == nullptr || !LockSerMut(w)) return false;
  TransceiverParams* block = w->rxParams;
  if (w->rxParamsStarted.load() == 0) {
    // The decoded fields start from zero; the CW pitch is a setting and keeps its value.
    int32_t cwPitch = block->cwPitch;
    *block = TransceiverParams{};
    block->cwPitch = cwPitch;
    w->rxParamsStarted = 1;
  }
  // A frame that switches the audio off restarts the remote playback counters: what the
  // client sends next waits for the buffering depth again.
  if (DecodeParameterPayload(block, payload, len)) ResetPlaybackCounters(w);
  UnlockSerMut(w);
  ++w->serParFrames;
  return true;
}

bool storeFFT(Works* w, int len, const uint8_t* payload) {
  float trace[kSpectrumTracePoints];
  DecodeSpectrumPayload(payload, len, trace);
  if (!LockSerMut(w)) return false;
  memcpy(w->spectrumTrace, trace, sizeof trace);
  UnlockSerMut(w);
  ++w->serSpectrumFrames;
  return true;
}

bool getParameters(TransceiverParams* dst, Works* w) {
  if (w->rxParams == nullptr || !LockSerMut(w)) return false;
  *dst = *w->rxParams;
  UnlockSerMut(w);
  return true;
}

bool getSpectrumTrace(float* dst, Works* w) {
  if (!LockSerMut(w)) return false;
  memcpy(dst, w->spectrumTrace, sizeof w->spectrumTrace);
  UnlockSerMut(w);
  return true;
}

void SendExtIoRequests(Works* w) {
  uint8_t tune = w->tuneRequest.load();
  if ((tune & 0x04) != 0 && Send(w, "RX;")) {
    LogProgress("SENT NEB RX;! (0x%x)\n", tune);
    w->tuneRequest.fetch_and(static_cast<uint8_t>(~0x04));
    w->tuneRequest.fetch_or(0x08);
  }
  if ((w->TUNEpttout.load() & 2) != 0 && Send(w, "PT00;")) {
    LogProgress("--------------- SENT POWER PT00;!\n");
    w->TUNEpttout.fetch_and(static_cast<uint8_t>(~2));
  }
  tune = w->tuneRequest.load();
  if ((tune & 0x20) != 0 && Send(w, "TU120;TX2;")) {
    LogProgress("SENT NEB TX2;! (0x%x)\n", tune);
    w->tuneRequest.fetch_and(static_cast<uint8_t>(~0x20));
    w->tuneRequest.fetch_or(0x40);
  }
  uint8_t carrier = w->CarrierRequest.load();
  if ((carrier & 1) != 0) {
    if ((carrier & 2) == 0) {
      if (Send(w, "RX;")) {
        LogProgress("SENT NEB RX...\n");
        w->CarrierHold = kExtIoCarrierHoldPasses;
        CompleteCarrierRequest(w, carrier);
      }
    } else if (((carrier >> 4) & 1) == ((carrier >> 5) & 1)) {
      // Either no antenna-input change was needed or the amplifier has confirmed it.
      if (Send(w, "TU120;TX2;")) {
        LogProgress("SENT NEB TX2...\n");
        CompleteCarrierRequest(w, carrier);
      }
    }
  }
  if ((w->PowerRequest.load() & 1) != 0) {
    // The drive power field has four digits.
    int value = w->PowerRequestValue.load();
    value = value < 0 ? 0 : value > 9999 ? 9999 : value;
    char command[16];
    snprintf(command, sizeof command, "TQ%04i;", value);
    if (Send(w, command)) {
      LogProgress("--------------- SENT POWER TQ;! (%s)\n", command);
      w->PowerRequest.fetch_and(static_cast<uint8_t>(~1));
      w->PowerRequest.fetch_or(2);
    }
  }
}

void* Serial(void* arg) {
  auto* w = static_cast<Works*>(arg);
  if (!OpenExtIo(w)) return nullptr;
  uint8_t payload[kExtIoPayloadMax];
  int64_t quietSinceMs = BoardNowMs();  // the last frame, or the last report of the silence
  while (ExtIoLinkOn(w)) {
    int fd = w->serFD.load();
    int64_t quietMs = BoardNowMs() - quietSinceMs;
    if (quietMs >= kExtIoSilentMs) {
      ReportLinkTimeout(w, 1);
      quietSinceMs = BoardNowMs();
      continue;
    }
    if (SerialWaitInput(fd, std::min<int64_t>(kExtIoSilentMs - quietMs, kExtIoStopCheckMs)) <= 0) continue;
    // The frame kind alone: the bytes after it are read by the frame's own reads.
    uint8_t kind = 0;
    int done = SerialReadAvailable(fd, &kind, 1);
    if (done != 1) {
      LogError("error %d", done < 0 ? errno : 0);
      ReportLinkTimeout(w, 2);
      BoardSleepMs(20);  // a failing port is not polled flat out
      continue;
    }
    if (kind >= kExtIoNotAFrame) continue;  // not a frame start: skipped until the next one
    ReceiveFrame(w, kind, payload);
    SendExtIoRequests(w);
    quietSinceMs = BoardNowMs();
  }
  int fd = w->serFD.exchange(-1);
  if (fd >= 0) close(fd);
  LogProgress("---------------------------------------Serial EXIT %x\n",
              w->setup != nullptr ? static_cast<unsigned>(w->setup->ExtIoEnable.load()) : 0u);
  return nullptr;
}
