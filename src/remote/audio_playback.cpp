// The playback of the remote client's audio: the thread th_scrivi that opens and sets up the output device per connection, and the callback that plays the ring.
#include "remote/audio_playback.h"

#include <cerrno>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "remote/playback_ring.h"

namespace {

constexpr int kOpenAttempts = 100;
constexpr int kOpenRetryMs = 100;

// The ring lives as long as the program: the intake may still hold its address for a moment
// after the playback thread has ended, so it is never released.
RingFrame g_ring[kRingFrames];
PlaybackEvents g_events;

// The output device as the period logic sees it.
struct AlsaPlayback final : PlaybackDevice {
  explicit AlsaPlayback(snd_pcm_t* pcm) : handle(pcm) {}
  long Avail() override { return snd_pcm_avail_update(handle); }
  long Write(const int16_t* pcm, long frames) override {
    return snd_pcm_writei(handle, pcm, static_cast<snd_pcm_uframes_t>(frames));
  }
  int Prepare() override { return snd_pcm_prepare(handle); }
  long Queued() override {
    snd_pcm_sframes_t delay = 0;
    return snd_pcm_delay(handle, &delay) < 0 ? 0 : delay;
  }
  snd_pcm_t* handle;
};

bool PlaybackOn(Works* w) { return w->setup->EnableWrite == '1' && w->running.load() != 0; }
bool ClientOnline(Works* w) { return w->wsockOnline.load() != 0 && w->running.load() != 0; }

// Writes what the period logic met to the log and standard error, from the thread: the
// callback itself may run in a signal handler.
struct EventLog {
  uint32_t tooMuch = 0, exhausted = 0, errorStates = 0, underruns = 0, sendErrors = 0;

  void Flush() {
    PlaybackEvents& e = g_events;
    for (; tooMuch != e.tooMuch.load(); ++tooMuch) LogInfo("too much sound %d", e.tooMuchAt.load());
    for (; exhausted != e.exhausted.load(); ++exhausted) LogInfo("sound exausted");
    for (; errorStates != e.errorStates.load(); ++errorStates) {
      int code = e.errorStateCode.load();
      LogError("prepare to output audio interface failed %d (%d - %s)", e.errorStateAt.load(), code,
               snd_strerror(code));
      LogProgress("1");
    }
    for (; underruns != e.underruns.load(); ++underruns) LogProgress("3");
    for (; sendErrors != e.sendErrors.load(); ++sendErrors) {
      int code = e.sendErrorCode.load();
      LogProgress("Mic %d send error %d (%s)\n", e.sendErrorWhere.load(), code, snd_strerror(code));
    }
  }
};

// One step of the device set-up: logs its success line, or its failure line with the error
// text, and tells whether the set-up goes on.
bool Step(int err, const char* failure, const char* success) {
  if (err < 0) {
    LogError(failure, snd_strerror(err));
    return false;
  }
  if (success != nullptr) LogInfo("%s", success);
  return true;
}

snd_pcm_t* OpenOutput(const char* name) {
  snd_pcm_t* pcm = nullptr;
  int err = 0;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    err = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
    if (err >= 0) {
      LogInfo("output audio interface %s opened", name);
      return pcm;
    }
    if (attempt < kOpenAttempts) BoardSleepMs(kOpenRetryMs);
  }
  LogProgress("ZEL 3 audio out\n");
  LogError("th_scrivi cannot open output audio device %s (%s)", name, snd_strerror(err));
  LogProgress("cannot open output audio device %s (%s)\n", name, snd_strerror(err));
  return nullptr;
}

bool SetHardware(Works* w, snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* hw = nullptr;
  if (!Step(snd_pcm_hw_params_malloc(&hw), "cannot allocate playback hardware parameter structure (%s)",
            "th_scrivi playback hw_params allocated"))
    return false;
  unsigned int rate = static_cast<unsigned int>(w->sampleRate.load());
  int periods = w->AudioBuffers.load() < 2 ? 2 : w->AudioBuffers.load();
  snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(periods) * kDevicePeriodFrames;
  snd_pcm_uframes_t period = kDevicePeriodFrames;
  bool ok =
      Step(snd_pcm_hw_params_any(pcm, hw), "cannot initialize playback hardware parameter structure (%s)",
           "th_scrivi playback hw_params initialized") &&
      Step(snd_pcm_hw_params_set_rate_resample(pcm, hw, 1), "th_scrivi cannot set playback resample to yes (%s)",
           nullptr) &&
      Step(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED),
           "th_scrivi cannot set playback access type (%s)",
           "th_scrivi playback hw_params access SND_PCM_ACCESS_RW_INTERLEAVED set") &&
      Step(snd_pcm_hw_params_set_format(pcm, hw, static_cast<snd_pcm_format_t>(w->sampleFormat.load())),
           "th_scrivi cannot set playback sample format (%s)",
           "th_scrivi playback hw_params SND_PCM_FORMAT_S16_LE format set ");
  if (ok) {
    ok = Step(snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr), "th_scrivi cannot set playback sample rate (%s)",
              nullptr);
    if (ok) LogInfo("th_scrivi playback hw_params rate set to %u", rate);
  }
  ok = ok && Step(snd_pcm_hw_params_set_channels(pcm, hw, 2), "Cannot set playback channel count (%s)",
                  "th_scrivi playback hw_params number of channels set to 2");
  if (ok) {
    int err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (err < 0) LogError("th_scrivi Cannot set buffersize %d (%s)", periods * kDevicePeriodFrames, snd_strerror(err));
    ok = err >= 0;
  }
  if (ok) {
    int err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    if (err < 0) LogError("th_scrivi Cannot set periodsize %d (%s)", kDevicePeriodFrames, snd_strerror(err));
    ok = err >= 0;
  }
  ok = ok && Step(snd_pcm_hw_params(pcm, hw), "th_scrivi cannot set playback parameters (%s)",
                  "th_scrivi playback hw_params set");
  if (ok) LogInfo("th_scrivi playback buffer %lu frames in periods of %lu", buffer, period);
  snd_pcm_hw_params_free(hw);
  if (ok) LogInfo("th_scrivi playback hw_params freed");
  return ok;
}

bool SetSoftware(Works* w, snd_pcm_t* pcm) {
  snd_pcm_sw_params_t* sw = nullptr;
  if (!Step(snd_pcm_sw_params_malloc(&sw), "th_scrivi cannot allocate playback software parameter structure (%s)",
            "th_scrivi playback sw_params allocated"))
    return false;
  int periods = w->AudioBuffers.load() < 2 ? 2 : w->AudioBuffers.load();
  bool ok = Step(snd_pcm_sw_params_current(pcm, sw),
                 "th_scrivi cannot allocate playback software parameter structure (%s)",
                 "th_scrivi playback sw_params current");
  if (ok && snd_pcm_sw_params_set_start_threshold(
                pcm, sw, static_cast<snd_pcm_uframes_t>(periods - 1) * kDevicePeriodFrames) < 0) {
    LogError("th_scrivi start threshold not successful");
    ok = false;
  } else if (ok) {
    LogInfo("th_scrivi start threshold set");
  }
  if (ok && snd_pcm_sw_params_set_avail_min(pcm, sw, kDevicePeriodFrames) < 0) {
    LogError("th_scrivi avail min not successful");
    ok = false;
  } else if (ok) {
    LogInfo("th_scrivi avail min set");
  }
  if (ok) w->playRead = 0, w->playWrite = 0;
  ok = ok && Step(snd_pcm_sw_params(pcm, sw), "th_scrivi cannot set playback parameters (%s)",
                  "th_scrivi playback sw_params set");
  snd_pcm_sw_params_free(sw);
  if (ok) LogInfo("th_scrivi playback sw_params freed");
  return ok;
}

// Waits in steps of board time until the condition holds; false when the program ends first.
template <typename F>
bool WaitFor(Works* w, int stepMs, F done) {
  while (!done()) {
    if (w->running.load() == 0) return false;
    BoardSleepMs(stepMs);
  }
  return true;
}

enum class Cycle { Done, Failed };

// Plays until the client leaves: from the device's asynchronous handler where the device
// delivers its signal, otherwise from this thread, which waits on the device and runs the same
// period logic.
Cycle Play(Works* w, snd_pcm_t* pcm, EventLog* log) {
  AlsaPlayback device(pcm);
  // The first device period comes straight from the ring.
  for (int i = 0; i < kDevicePeriodFrames / kPeriodFrames; ++i) PlayOnePeriod(w, &device, &g_events);
  snd_async_handler_t* handler = nullptr;
  int err = snd_async_add_pcm_handler(&handler, pcm, MyRecCallback, w);
  bool async = err >= 0;
  if (async) {
    LogInfo("th_scrivi pcm callback set");
  } else {
    LogInfo("th_scrivi device gives no callback (%s): the playback thread waits on the device", snd_strerror(err));
  }
  if (snd_pcm_start(pcm) < 0 && snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) {
    LogError("th_scrivi start handler not successful");
    if (handler != nullptr) snd_async_del_handler(handler);
    return Cycle::Failed;
  }
  LogInfo("th_scrivi pcm callback started");
  while (ClientOnline(w)) {
    if (async) {
      BoardSleepMs(10);
    } else {
      snd_pcm_wait(pcm, 10);
      PlayPeriods(w, &device, &g_events);
    }
    log->Flush();
  }
  LogInfo("th_scrivi output audio interface to be stopped");
  if (handler != nullptr) snd_async_del_handler(handler);
  err = snd_pcm_drain(pcm);
  log->Flush();
  if (err < 0) {
    LogError("th_scrivi cannot drain playback pcm handler (%s)", snd_strerror(err));
    return Cycle::Failed;
  }
  return Cycle::Done;
}

// Silence in every slot: what one client left unplayed in the ring is never played to the
// next, even where a correction makes the writer skip slots.
void ClearRing() {
  for (RingFrame& f : g_ring) f.store(0, std::memory_order_relaxed);
}

Cycle RunCycle(Works* w, EventLog* log) {
  snd_pcm_t* pcm = OpenOutput(w->setup->AudioOut);
  if (pcm == nullptr) return Cycle::Failed;
  w->playHandle = pcm;
  if (!SetHardware(w, pcm)) return Cycle::Failed;
  ClearRing();
  w->playRing.store(g_ring, std::memory_order_release);
  if (!SetSoftware(w, pcm)) return Cycle::Failed;
  BoardSleepMs(2);
  w->playRunning = 1;
  WaitFor(w, 10, [w] { return w->wsockOnline.load() != 0 || w->setup->EnableWrite != '1'; });
  for (int err = snd_pcm_prepare(pcm); err < 0 && w->running.load() != 0; err = snd_pcm_prepare(pcm)) {
    LogError("th_scrivi cannot prepare output audio interface for use (%s)", snd_strerror(err));
    BoardSleepMs(1000);
  }
  LogInfo("th_scrivi output audio interface prepared");
  // A client that leaves before its first chunks have come ends the cycle too.
  bool started = WaitFor(w, 1, [w] { return w->playStart.load() != 0 || !ClientOnline(w); }) &&
                 w->playStart.load() != 0;
  if (started && Play(w, pcm, log) == Cycle::Failed) return Cycle::Failed;
  w->playHandle = nullptr;
  snd_pcm_close(pcm);
  LogInfo("th_scrivi output audio interface closed");
  g_events.closes.fetch_add(1);
  return Cycle::Done;
}

}  // namespace

PlaybackEvents* PlaybackEventsOf() { return &g_events; }

void MyRecCallback(snd_async_handler_t* handler) {
  Works* w = static_cast<Works*>(snd_async_handler_get_callback_private(handler));
  AlsaPlayback device(snd_async_handler_get_pcm(handler));
  PlayPeriods(w, &device, &g_events);
}

void ExitAUDIOwrite(Works* w) {
  LogError("th_scrivi ERR");
  LogProgress("th_scrivi ERR\n");
  AddErrore(w, kErrAudioWrite);
  auto* pcm = static_cast<snd_pcm_t*>(w->playHandle.exchange(nullptr));
  if (pcm != nullptr) snd_pcm_close(pcm);
  w->playRunning = 0;
  w->setup->EnableWrite = '0';
}

void* th_scrivi(void* arg) {
  Works* w = static_cast<Works*>(arg);
  EventLog log;
  w->playRunning = 0;
  BoardSleepMs(3000);
  while (PlaybackOn(w)) {
    if (RunCycle(w, &log) == Cycle::Failed) {
      ExitAUDIOwrite(w);
      return nullptr;
    }
  }
  w->playRunning = 0;
  // Playback switched off (not the program ending): the program ends with it.
  w->running = 0;
  return nullptr;
}
