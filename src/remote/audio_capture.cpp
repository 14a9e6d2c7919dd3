// The capture of the receiver's audio for the remote client: the thread th_leggi, which reads the input device chunk by chunk and sends each as an "SO" frame.
#include "remote/audio_capture.h"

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
#include "platform/sound_device.h"
#include "remote/playback_ring.h"
#include "frames/ws_send.h"

namespace {

// With the pause below, 100 tries have 99 waits of 100 ms between them, so a missing device is
// given up after about ten seconds.
constexpr int kOpenAttempts = 100;
constexpr int kOpenRetryMs = 100;

SoundDevice* OpenCapture(const char* name) {
  SoundDevice* pcm = nullptr;
  int err = 0;
  int attempt = 0;
  while (attempt < kOpenAttempts) {
    ++attempt;
    err = SoundOpen(&pcm, name, SoundDirection::Capture);
    if (err >= 0) {
      LogInfo("capture audio interface %s opened", name);
      return pcm;
    }
    if (attempt < kOpenAttempts) BoardSleepMs(kOpenRetryMs);
  }
  LogError("cannot open capture audio device '%s' (%s) after %d/10\"", name, SoundErrorText(err), attempt);
  return nullptr;
}

// The set-up's log: a success line for every step that went through, in order, and the failure
// line of the one that failed.
bool LogCaptureSetup(const SoundSetupResult<SoundHwStep>& r, const SoundHardware& hw, int channels) {
  struct Line {
    SoundHwStep step;
    const char* failure;
    const char* success;
  };
  static const Line kLines[] = {
      {SoundHwStep::Allocate, "cannot allocate capture hardware parameter structure (%s)", "capture hw_params allocated"},
      {SoundHwStep::Initialise, "cannot initialize capture hardware parameter structure (%s)",
       "capture hw_params initialized"},
      {SoundHwStep::Access, "cannot set capture access type (%s)",
       "capture hw_params access SND_PCM_ACCESS_RW_INTERLEAVED set"},
      {SoundHwStep::Format, "cannot set capture sample format (%s)", "capture hw_params SND_PCM_FORMAT_S16_LE format set"},
      {SoundHwStep::Rate, "cannot set capture sample rate (%s)", nullptr},
      {SoundHwStep::Channels, "cannot set capture channel count (%s)", nullptr},
      {SoundHwStep::Apply, "cannot set capture parameters (%s)", "capture hw_params set"},
  };
  for (const Line& line : kLines) {
    if (line.step == r.failed) {
      LogError(line.failure, SoundErrorText(r.error));
      return false;
    }
    if (line.step == SoundHwStep::Rate) LogInfo("capture hw_params rate set to %u", hw.rate);
    else if (line.step == SoundHwStep::Channels) LogInfo("capture hw_params number of channels set to %d", channels);
    else LogInfo("%s", line.success);
  }
  return true;
}

bool SetCapture(Works* w, SoundDevice* pcm) {
  SoundHardware hw;
  hw.format = w->sampleFormat.load();
  hw.rate = static_cast<unsigned int>(w->sampleRate.load());
  hw.channels = static_cast<unsigned int>(w->audioChannels.load());
  if (!LogCaptureSetup(SoundSetHardware(pcm, &hw), hw, w->audioChannels.load())) return false;
  LogInfo("capture hw_params freed");
  int err = SoundPrepare(pcm);
  if (err < 0) {
    LogError("cannot prepare capture audio interface for use (%s)", SoundErrorText(err));
    return false;
  }
  LogInfo("capture audio interface prepared");
  return true;
}

// Reads one whole chunk. An overrun (the thread was held up longer than the device buffers)
// costs the frames it lost, not the capture: the device is prepared again and reading goes on.
// Any other error (a device that is gone among them) ends the capture.
bool ReadChunk(SoundDevice* pcm, int16_t* pcm16, int frames, int channels) {
  int got = 0;
  while (got < frames) {
    long n = SoundRead(pcm, pcm16 + got * channels, frames - got);
    if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
      if (n != -EINTR) LogError("capture overrun (%s): prepared again", SoundErrorText(static_cast<int>(n)));
      if (SoundRecover(pcm, static_cast<int>(n)) < 0) {
        LogError("error reading pcm handler (%s)", SoundErrorText(static_cast<int>(n)));
        return false;
      }
      continue;
    }
    if (n < 0) {
      LogError("error reading pcm handler (%s)", SoundErrorText(static_cast<int>(n)));
      return false;
    }
    got += static_cast<int>(n);
  }
  return true;
}

}  // namespace

void MyError(const char*, int, const char*, int, const char*, ...) {}

// Runs from the last frame down, because going up would overwrite samples not yet read. With 3
// frames, sample 2 goes to places 4 and 5, then sample 1 to 2 and 3, then sample 0 to 0 and 1.
void MonoToStereo(int16_t* pcm, int frames) {
  for (int i = frames - 1; i >= 0; --i) {
    pcm[2 * i + 1] = pcm[i];
    pcm[2 * i] = pcm[i];
  }
}

void ExitAUDIOread(Works* w) {
  LogProgress("th_leggi ERR\n");
  AddErrore(w, kErrAudioRead);
  SoundClose(static_cast<SoundDevice*>(w->capHandle.exchange(nullptr)));
  w->setup->EnableRead = '0';
}

void* th_leggi(void* arg) {
  Works* w = static_cast<Works*>(arg);
  const char* name = w->setup->AudioIn;
  int channels = atoi(w->setup->InChannels) == 1 ? 1 : 2;
  w->audioChannels = channels;
  SoundSetLibraryErrorHandler(MyError);
  RunBoardCommand(BoardCommand::Mixer);
  SoundDevice* pcm = OpenCapture(name);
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
  int err = SoundDrop(pcm);
  if (err < 0) {
    LogError("cannot drop capture pcm handler (%s)", SoundErrorText(err));
    ExitAUDIOread(w);
    return nullptr;
  }
  LogInfo("capture audio interface closed");
  w->capHandle = nullptr;
  SoundClose(pcm);
  LogProgress("th_leggi END\n");
  return nullptr;
}
