// The capture of the receiver's audio for the remote client: the thread th_leggi, which reads the input device chunk by chunk and sends each as an "SO" frame.
#include "remote/audio_capture.h"

#include <alsa/asoundlib.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "remote/playback_ring.h"
#include "frames/ws_send.h"

namespace {

constexpr int kOpenAttempts = 100;
constexpr int kOpenRetryMs = 100;

bool Step(int err, const char* failure, const char* success) {
  if (err < 0) {
    LogError(failure, snd_strerror(err));
    return false;
  }
  LogInfo("%s", success);
  return true;
}

snd_pcm_t* OpenCapture(const char* name) {
  snd_pcm_t* pcm = nullptr;
  int err = 0;
  int attempt = 0;
  while (attempt < kOpenAttempts) {
    ++attempt;
    err = snd_pcm_open(&pcm, name, SND_PCM_STREAM_CAPTURE, 0);
    if (err >= 0) {
      LogInfo("capture audio interface %s opened", name);
      return pcm;
    }
    if (attempt < kOpenAttempts) BoardSleepMs(kOpenRetryMs);
  }
  LogError("cannot open capture audio device '%s' (%s) after %d/10\"", name, snd_strerror(err), attempt);
  return nullptr;
}

bool SetCapture(Works* w, snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* hw = nullptr;
  if (!Step(snd_pcm_hw_params_malloc(&hw), "cannot allocate capture hardware parameter structure (%s)",
            "capture hw_params allocated"))
    return false;
  unsigned int rate = static_cast<unsigned int>(w->sampleRate.load());
  bool ok =
      Step(snd_pcm_hw_params_any(pcm, hw), "cannot initialize capture hardware parameter structure (%s)",
           "capture hw_params initialized") &&
      Step(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "cannot set capture access type (%s)",
           "capture hw_params access SND_PCM_ACCESS_RW_INTERLEAVED set") &&
      Step(snd_pcm_hw_params_set_format(pcm, hw, static_cast<snd_pcm_format_t>(w->sampleFormat.load())),
           "cannot set capture sample format (%s)", "capture hw_params SND_PCM_FORMAT_S16_LE format set");
  if (ok) {
    int err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    if (err < 0) LogError("cannot set capture sample rate (%s)", snd_strerror(err));
    else LogInfo("capture hw_params rate set to %u", rate);
    ok = err >= 0;
  }
  if (ok) {
    int err = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned int>(w->audioChannels.load()));
    if (err < 0) LogError("cannot set capture channel count (%s)", snd_strerror(err));
    else LogInfo("capture hw_params number of channels set to %d", w->audioChannels.load());
    ok = err >= 0;
  }
  ok = ok && Step(snd_pcm_hw_params(pcm, hw), "cannot set capture parameters (%s)", "capture hw_params set");
  snd_pcm_hw_params_free(hw);
  if (!ok) return false;
  LogInfo("capture hw_params freed");
  return Step(snd_pcm_prepare(pcm), "cannot prepare capture audio interface for use (%s)",
              "capture audio interface prepared");
}

// Reads one whole chunk. An overrun (the thread was held up longer than the device buffers)
// costs the frames it lost, not the capture: the device is prepared again and reading goes on.
// Any other error ends the capture.
bool ReadChunk(snd_pcm_t* pcm, int16_t* pcm16, int frames, int channels) {
  int got = 0;
  while (got < frames) {
    snd_pcm_sframes_t n = snd_pcm_readi(pcm, pcm16 + got * channels, static_cast<snd_pcm_uframes_t>(frames - got));
    if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
      if (n != -EINTR) LogError("capture overrun (%s): prepared again", snd_strerror(static_cast<int>(n)));
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
        LogError("error reading pcm handler (%s)", snd_strerror(static_cast<int>(n)));
        return false;
      }
      continue;
    }
    if (n < 0) {
      LogError("error reading pcm handler (%s)", snd_strerror(static_cast<int>(n)));
      return false;
    }
    got += static_cast<int>(n);
  }
  return true;
}

}  // namespace

void MyError(const char*, int, const char*, int, const char*, ...) {}

void MonoToStereo(int16_t* pcm, int frames) {
  for (int i = frames - 1; i >= 0; --i) {
    pcm[2 * i + 1] = pcm[i];
    pcm[2 * i] = pcm[i];
  }
}

void ExitAUDIOread(Works* w) {
  LogProgress("th_leggi ERR\n");
  AddErrore(w, kErrAudioRead);
  auto* pcm = static_cast<snd_pcm_t*>(w->capHandle.exchange(nullptr));
  if (pcm != nullptr) snd_pcm_close(pcm);
  w->setup->EnableRead = '0';
}

void* th_leggi(void* arg) {
  Works* w = static_cast<Works*>(arg);
  const char* name = w->setup->AudioIn;
  int channels = atoi(w->setup->InChannels) == 1 ? 1 : 2;
  w->audioChannels = channels;
  snd_lib_error_set_handler(MyError);
  RunBoardCommand(BoardCommand::Mixer);
  snd_pcm_t* pcm = OpenCapture(name);
  if (pcm == nullptr) {
    ExitAUDIOread(w);
    return nullptr;
  }
  w->capHandle = pcm;
  if (!SetCapture(w, pcm)) {
    ExitAUDIOread(w);
    return nullptr;
  }
  // Room for the longest chunk as stereo, also when it is read as mono.
  int16_t chunk[kSlotFramesMax * 2];
  while (w->setup->EnableRead == '1' && w->running.load() != 0) {
    int frames = std::clamp(w->capChunk.load(), 1, kSlotFramesMax);
    if (!ReadChunk(pcm, chunk, frames, channels)) {
      ExitAUDIOread(w);
      return nullptr;
    }
    if (channels == 1) MonoToStereo(chunk, frames);
    sendWebSockAudioFrame(w, chunk);
  }
  int err = snd_pcm_drop(pcm);
  if (err < 0) {
    LogError("cannot drop capture pcm handler (%s)", snd_strerror(err));
    ExitAUDIOread(w);
    return nullptr;
  }
  LogInfo("capture audio interface closed");
  w->capHandle = nullptr;
  snd_pcm_close(pcm);
  LogProgress("th_leggi END\n");
  return nullptr;
}
