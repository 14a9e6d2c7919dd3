// The playback of the remote client's audio: the thread th_scrivi that opens and sets up the output device per connection, and the callback that plays the ring.
#include "remote/audio_playback.h"

#include <atomic>
#include <cerrno>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/sound_device.h"
#include "remote/playback_ring.h"
#include "transceiver/cat_link.h"

namespace {

constexpr int kOpenAttempts = 100;
constexpr int kOpenRetryMs = 100;

// The ring lives as long as the program: the intake may still hold its address for a moment
// after the playback thread has ended, so it is never released.
RingFrame g_ring[kRingFrames];
PlaybackEvents g_events;
// The error of an output device found gone in this stream (by the thread or the asynchronous
// handler, which may run in a signal handler: a lock-free atomic), 0 while it is there.
std::atomic<int> g_gone{0};
static_assert(std::atomic<int>::is_always_lock_free, "safe to store from a signal handler");

// The output device as the period logic sees it. A device that is gone is noted, so that the
// playback thread ends the stream rather than preparing it again and again.
struct SoundPlayback final : PlaybackDevice {
  explicit SoundPlayback(SoundDevice* pcm) : handle(pcm) {}
  long Avail() override { return Note(SoundAvail(handle)); }
  long Write(const int16_t* pcm, long frames) override { return Note(SoundWrite(handle, pcm, frames)); }
  int Prepare() override { return static_cast<int>(Note(SoundPrepare(handle))); }
  long Queued() override { return SoundQueued(handle); }
  static long Note(long result) {
    if (result < 0 && SoundDeviceGone(static_cast<int>(result))) g_gone.store(static_cast<int>(result));
    return result;
  }
  SoundDevice* handle;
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
               SoundErrorText(code));
      LogProgress("1");
    }
    for (; underruns != e.underruns.load(); ++underruns) LogProgress("3");
    for (; sendErrors != e.sendErrors.load(); ++sendErrors) {
      int code = e.sendErrorCode.load();
      LogProgress("Mic %d send error %d (%s)\n", e.sendErrorWhere.load(), code, SoundErrorText(code));
    }
  }
};

SoundDevice* OpenOutput(const char* name) {
  SoundDevice* pcm = nullptr;
  int err = 0;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    err = SoundOpen(&pcm, name, SoundDirection::Playback);
    if (err >= 0) {
      LogInfo("output audio interface %s opened", name);
      return pcm;
    }
    if (attempt < kOpenAttempts) BoardSleepMs(kOpenRetryMs);
  }
  LogProgress("ZEL 3 audio out\n");
  LogError("th_scrivi cannot open output audio device %s (%s)", name, SoundErrorText(err));
  LogProgress("cannot open output audio device %s (%s)\n", name, SoundErrorText(err));
  return nullptr;
}

bool SetHardware(Works* w, SoundDevice* pcm) {
  int periods = w->AudioBuffers.load() < 2 ? 2 : w->AudioBuffers.load();
  SoundHardware hw;
  hw.format = w->sampleFormat.load();
  hw.rate = static_cast<unsigned int>(w->sampleRate.load());
  hw.channels = 2;
  hw.resample = true;
  hw.bufferFrames = static_cast<unsigned long>(periods) * kDevicePeriodFrames;
  hw.periodFrames = kDevicePeriodFrames;
  SoundSetupResult<SoundHwStep> r = SoundSetHardware(pcm, &hw);
  // The log of every step that went through, in order, then the failure line of the one that failed.
  struct Line {
    SoundHwStep step;
    const char* failure;
    const char* success;
  };
  static const Line kLines[] = {
      {SoundHwStep::Allocate, "cannot allocate playback hardware parameter structure (%s)",
       "th_scrivi playback hw_params allocated"},
      {SoundHwStep::Initialise, "cannot initialize playback hardware parameter structure (%s)",
       "th_scrivi playback hw_params initialized"},
      {SoundHwStep::Resample, "th_scrivi cannot set playback resample to yes (%s)", nullptr},
      {SoundHwStep::Access, "th_scrivi cannot set playback access type (%s)",
       "th_scrivi playback hw_params access SND_PCM_ACCESS_RW_INTERLEAVED set"},
      {SoundHwStep::Format, "th_scrivi cannot set playback sample format (%s)",
       "th_scrivi playback hw_params SND_PCM_FORMAT_S16_LE format set "},
      {SoundHwStep::Rate, "th_scrivi cannot set playback sample rate (%s)", nullptr},
      {SoundHwStep::Channels, "Cannot set playback channel count (%s)",
       "th_scrivi playback hw_params number of channels set to 2"},
      {SoundHwStep::BufferSize, nullptr, nullptr},
      {SoundHwStep::PeriodSize, nullptr, nullptr},
      {SoundHwStep::Apply, "th_scrivi cannot set playback parameters (%s)", "th_scrivi playback hw_params set"},
  };
  for (const Line& line : kLines) {
    if (line.step == r.failed) {
      if (line.step == SoundHwStep::BufferSize)
        LogError("th_scrivi Cannot set buffersize %d (%s)", periods * kDevicePeriodFrames, SoundErrorText(r.error));
      else if (line.step == SoundHwStep::PeriodSize)
        LogError("th_scrivi Cannot set periodsize %d (%s)", kDevicePeriodFrames, SoundErrorText(r.error));
      else
        LogError(line.failure, SoundErrorText(r.error));
      return false;
    }
    if (line.step == SoundHwStep::Rate) LogInfo("th_scrivi playback hw_params rate set to %u", hw.rate);
    else if (line.success != nullptr) LogInfo("%s", line.success);
  }
  LogInfo("th_scrivi playback buffer %lu frames in periods of %lu", hw.bufferFrames, hw.periodFrames);
  LogInfo("th_scrivi playback hw_params freed");
  return true;
}

bool SetSoftware(Works* w, SoundDevice* pcm) {
  int periods = w->AudioBuffers.load() < 2 ? 2 : w->AudioBuffers.load();
  SoundSetupResult<SoundSwStep> r = SoundSetSoftware(
      pcm, static_cast<unsigned long>(periods - 1) * kDevicePeriodFrames, kDevicePeriodFrames);
  struct Line {
    SoundSwStep step;
    const char* failure;  // with the error's text, or without when it has no %s
    const char* success;
  };
  static const Line kLines[] = {
      {SoundSwStep::Allocate, "th_scrivi cannot allocate playback software parameter structure (%s)",
       "th_scrivi playback sw_params allocated"},
      {SoundSwStep::Current, "th_scrivi cannot allocate playback software parameter structure (%s)",
       "th_scrivi playback sw_params current"},
      {SoundSwStep::StartThreshold, "th_scrivi start threshold not successful", "th_scrivi start threshold set"},
      {SoundSwStep::AvailMin, "th_scrivi avail min not successful", "th_scrivi avail min set"},
      {SoundSwStep::Apply, "th_scrivi cannot set playback parameters (%s)", "th_scrivi playback sw_params set"},
  };
  for (const Line& line : kLines) {
    if (line.step == r.failed) {
      LogError(line.failure, SoundErrorText(r.error));
      return false;
    }
    LogInfo("%s", line.success);
    if (line.step == SoundSwStep::AvailMin) w->playRead = 0, w->playWrite = 0;
  }
  LogInfo("th_scrivi playback sw_params freed");
  return true;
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
// period logic. A device that goes away mid-stream ends the stream (and the cycle) with an error.
Cycle Play(Works* w, SoundDevice* pcm, EventLog* log) {
  SoundPlayback device(pcm);
  g_gone = 0;
  // The first device period comes straight from the ring.
  for (int i = 0; i < kDevicePeriodFrames / kPeriodFrames; ++i) PlayOnePeriod(w, &device, &g_events);
  SoundHandler* handler = nullptr;
  int err = SoundAddHandler(&handler, pcm, MyRecCallback, w);
  bool async = err >= 0;
  if (async) {
    LogInfo("th_scrivi pcm callback set");
  } else {
    LogInfo("th_scrivi device gives no callback (%s): the playback thread waits on the device", SoundErrorText(err));
  }
  if (SoundStart(pcm) < 0 && !SoundIsRunning(pcm)) {
    LogError("th_scrivi start handler not successful");
    SoundRemoveHandler(handler);
    return Cycle::Failed;
  }
  LogInfo("th_scrivi pcm callback started");
  while (ClientOnline(w)) {
    if (async) {
      BoardSleepMs(10);
    } else {
      SoundWait(pcm, 10);
      PlayPeriods(w, &device, &g_events);
    }
    log->Flush();
    int gone = g_gone.load();
    if (gone != 0) {
      LogError("th_scrivi output audio device lost (%s): playback stopped", SoundErrorText(gone));
      SoundRemoveHandler(handler);
      // The transmitter has lost its microphone: it goes back to receive rather than stay
      // keyed on silence. The session goes on, and its end sends the same.
      if (CatWrite(w, "RX;", 3) == CatWriteResult::Written) LogInfo("th_scrivi transceiver sent back to receive");
      return Cycle::Failed;
    }
  }
  LogInfo("th_scrivi output audio interface to be stopped");
  SoundRemoveHandler(handler);
  err = SoundDrain(pcm);
  log->Flush();
  if (err < 0) {
    LogError("th_scrivi cannot drain playback pcm handler (%s)", SoundErrorText(err));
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
  SoundDevice* pcm = OpenOutput(w->setup->AudioOut);
  if (pcm == nullptr) return Cycle::Failed;
  w->playHandle = pcm;
  if (!SetHardware(w, pcm)) return Cycle::Failed;
  ClearRing();
  w->playRing.store(g_ring, std::memory_order_release);
  if (!SetSoftware(w, pcm)) return Cycle::Failed;
  BoardSleepMs(2);
  w->playRunning = 1;
  WaitFor(w, 10, [w] { return w->wsockOnline.load() != 0 || w->setup->EnableWrite != '1'; });
  for (int err = SoundPrepare(pcm); err < 0 && w->running.load() != 0; err = SoundPrepare(pcm)) {
    LogError("th_scrivi cannot prepare output audio interface for use (%s)", SoundErrorText(err));
    BoardSleepMs(1000);
  }
  LogInfo("th_scrivi output audio interface prepared");
  // A client that leaves before its first chunks have come ends the cycle too.
  bool started = WaitFor(w, 1, [w] { return w->playStart.load() != 0 || !ClientOnline(w); }) &&
                 w->playStart.load() != 0;
  if (started && Play(w, pcm, log) == Cycle::Failed) return Cycle::Failed;
  w->playHandle = nullptr;
  SoundClose(pcm);
  LogInfo("th_scrivi output audio interface closed");
  g_events.closes.fetch_add(1);
  return Cycle::Done;
}

}  // namespace

PlaybackEvents* PlaybackEventsOf() { return &g_events; }

void MyRecCallback(SoundDevice* pcm, void* works) {
  SoundPlayback device(pcm);
  PlayPeriods(static_cast<Works*>(works), &device, &g_events);
}

void ExitAUDIOwrite(Works* w) {
  LogError("th_scrivi ERR");
  LogProgress("th_scrivi ERR\n");
  AddErrore(w, kErrAudioWrite);
  SoundClose(static_cast<SoundDevice*>(w->playHandle.exchange(nullptr)));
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
