// The board's sound devices (ALSA): a capture or playback stream opened, set up, read, written, recovered and closed, and a lost device that tests can stage.
#include "platform/sound_device.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <poll.h>

#include "platform/board_clock.h"

// Wraps an ALSA stream in a SoundDevice that SoundOpen allocates and SoundClose frees. Between
// them the caller sets the hardware, then the software parameters, and moves interleaved 16-bit
// frames, with SoundWait pacing it and SoundRecover handling stream errors. Set-up runs as a chain
// of named steps that stops at the first failure. Set-up, transfer and wait calls first check a
// lost flag kept per direction and report -ENODEV while it is set, without calling the library.
static_assert(kSoundFormatS16LE == SND_PCM_FORMAT_S16_LE, "the format carries ALSA's code");

// Owns the open stream. The direction is kept because the lost flag is looked up by it on later
// calls.
struct SoundDevice {
  snd_pcm_t* pcm = nullptr;
  SoundDirection direction = SoundDirection::Capture;
};

// Registered with the library as the callback's private data, so it must stay allocated as long as
// the registration does. It refers to the device without owning it.
struct SoundHandler {
  snd_async_handler_t* native = nullptr;
  SoundDevice* device = nullptr;
  SoundCallback callback = nullptr;
  void* user = nullptr;
};

namespace {

// Index 0 is capture, 1 is playback. A flag covers all devices of its direction, and being atomic
// it can be changed by one thread while another streams.
std::atomic<bool> g_lost[2] = {false, false};

bool Lost(SoundDirection direction) { return g_lost[direction == SoundDirection::Playback ? 1 : 0].load(); }
bool Lost(const SoundDevice* d) { return Lost(d->direction); }

// libasound delivers async callbacks from a signal handler, so the user's callback runs in signal
// context and is limited to what is permitted there.
void Trampoline(snd_async_handler_t* native) {
  auto* h = static_cast<SoundHandler*>(snd_async_handler_get_callback_private(native));
  h->callback(h->device, h->user);
}

// Runs one set-up step: false, with the step and its error noted, when it fails.
template <typename Step>
bool Do(SoundSetupResult<Step>* result, Step step, int error) {
  // Zero and positive library results both count as success. Callers join steps with &&, so the
  // first failure is the one that stays in the result.
  if (error >= 0) return true;
  result->failed = step;
  result->error = error;
  return false;
}

}  // namespace

// The board clock, for the simulated board's sound device: libasound loads that device (a
// plugin) into this process, where it finds these by name and paces its stream by board time.
extern "C" __attribute__((visibility("default"))) int64_t vexmor_board_now_us() { return BoardNowUs(); }
extern "C" __attribute__((visibility("default"))) double vexmor_board_clock_scale() { return BoardClockScale(); }

int SoundOpen(SoundDevice** device, const char* name, SoundDirection direction) {
  *device = nullptr;
  // The out pointer is already null here, so after a failed open the caller can still pass it to
  // SoundClose.
  if (Lost(direction)) return -ENODEV;
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name, direction == SoundDirection::Playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                         0);
  if (err < 0) return err;
  *device = new SoundDevice{pcm, direction};
  return 0;
}

void SoundClose(SoundDevice* device) {
  if (device == nullptr) return;
  snd_pcm_close(device->pcm);
  delete device;
}

const char* SoundErrorText(int error) { return snd_strerror(error); }

void SoundSetLibraryErrorHandler(SoundLibraryErrorHandler handler) { snd_lib_error_set_handler(handler); }

SoundSetupResult<SoundHwStep> SoundSetHardware(SoundDevice* d, SoundHardware* hw) {
  SoundSetupResult<SoundHwStep> r;
  if (Lost(d)) {
    // No step has run; the loss is filed under this one so that the caller sees an ordinary set-up
    // failure.
    Do(&r, SoundHwStep::Initialise, -ENODEV);
    return r;
  }
  snd_pcm_hw_params_t* params = nullptr;
  if (!Do(&r, SoundHwStep::Allocate, snd_pcm_hw_params_malloc(&params))) return r;
  snd_pcm_t* pcm = d->pcm;
  // Zero means no wish: that step is skipped and the library chooses. The steps below narrow one
  // parameter set in turn, so a rate or channel count already fixed limits which buffer and period
  // sizes remain.
  snd_pcm_uframes_t buffer = hw->bufferFrames, period = hw->periodFrames;
  (void)(Do(&r, SoundHwStep::Initialise, snd_pcm_hw_params_any(pcm, params)) &&
         (!hw->resample || Do(&r, SoundHwStep::Resample, snd_pcm_hw_params_set_rate_resample(pcm, params, 1))) &&
         Do(&r, SoundHwStep::Access, snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) &&
         Do(&r, SoundHwStep::Format,
            snd_pcm_hw_params_set_format(pcm, params, static_cast<snd_pcm_format_t>(hw->format))) &&
         Do(&r, SoundHwStep::Rate, snd_pcm_hw_params_set_rate_near(pcm, params, &hw->rate, nullptr)) &&
         Do(&r, SoundHwStep::Channels, snd_pcm_hw_params_set_channels(pcm, params, hw->channels)) &&
         (buffer == 0 || Do(&r, SoundHwStep::BufferSize, snd_pcm_hw_params_set_buffer_size_near(pcm, params, &buffer))) &&
         (period == 0 ||
          Do(&r, SoundHwStep::PeriodSize, snd_pcm_hw_params_set_period_size_near(pcm, params, &period, nullptr))) &&
         Do(&r, SoundHwStep::Apply, snd_pcm_hw_params(pcm, params)));
  // Hands back the sizes the "near" calls settled on: a request for 1000 frames may return as
  // 1024. The rate is updated in place by its own step. After a failed step these values may be
  // only partly negotiated, so the result has to be checked first.
  hw->bufferFrames = buffer;
  hw->periodFrames = period;
  snd_pcm_hw_params_free(params);
  return r;
}

// Needs the hardware parameters applied first. It starts from the stream's current values, so only
// the two given change: the queued frames at which a playback stream starts by itself, and the
// frames that must be available before a poll reports ready, which decides when SoundWait wakes.
SoundSetupResult<SoundSwStep> SoundSetSoftware(SoundDevice* d, unsigned long startThreshold, unsigned long availMin) {
  SoundSetupResult<SoundSwStep> r;
  if (Lost(d)) {
    Do(&r, SoundSwStep::Current, -ENODEV);
    return r;
  }
  snd_pcm_sw_params_t* params = nullptr;
  if (!Do(&r, SoundSwStep::Allocate, snd_pcm_sw_params_malloc(&params))) return r;
  snd_pcm_t* pcm = d->pcm;
  (void)(Do(&r, SoundSwStep::Current, snd_pcm_sw_params_current(pcm, params)) &&
         Do(&r, SoundSwStep::StartThreshold, snd_pcm_sw_params_set_start_threshold(pcm, params, startThreshold)) &&
         Do(&r, SoundSwStep::AvailMin, snd_pcm_sw_params_set_avail_min(pcm, params, availMin)) &&
         Do(&r, SoundSwStep::Apply, snd_pcm_sw_params(pcm, params)));
  snd_pcm_sw_params_free(params);
  return r;
}

int SoundPrepare(SoundDevice* d) { return Lost(d) ? -ENODEV : snd_pcm_prepare(d->pcm); }

int SoundStart(SoundDevice* d) { return Lost(d) ? -ENODEV : snd_pcm_start(d->pcm); }

bool SoundIsRunning(SoundDevice* d) { return !Lost(d) && snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING; }

// Counts are frames, not samples: 480 frames of two channels need room for 960 values. The result
// is the frames moved, possibly fewer than asked, or a negative error code.
long SoundRead(SoundDevice* d, int16_t* pcm, long frames) {
  if (Lost(d)) return -ENODEV;
  return snd_pcm_readi(d->pcm, pcm, static_cast<snd_pcm_uframes_t>(frames));
}

long SoundWrite(SoundDevice* d, const int16_t* pcm, long frames) {
  if (Lost(d)) return -ENODEV;
  return snd_pcm_writei(d->pcm, pcm, static_cast<snd_pcm_uframes_t>(frames));
}

// The last argument keeps the library from printing. Errors it cannot recover from come back
// unchanged; after an overrun or underrun the stream is prepared again, not yet running.
int SoundRecover(SoundDevice* d, int error) { return Lost(d) ? -ENODEV : snd_pcm_recover(d->pcm, error, 1); }

long SoundAvail(SoundDevice* d) { return Lost(d) ? -ENODEV : snd_pcm_avail_update(d->pcm); }

// Zero stands for an empty queue as well as for a lost device or a failed query.
long SoundQueued(SoundDevice* d) {
  snd_pcm_sframes_t delay = 0;
  if (Lost(d) || snd_pcm_delay(d->pcm, &delay) < 0) return 0;
  return delay;
}

// The device's first descriptor is waited on with the board clock's poll, and what it reports
// is translated by the library (a sound card has one descriptor per stream).
int SoundWait(SoundDevice* d, int64_t timeoutMs) {
  if (Lost(d)) return -ENODEV;
  pollfd fds[4];
  int n = snd_pcm_poll_descriptors(d->pcm, fds, 4);
  if (n <= 0) return n < 0 ? n : -EINVAL;
  // A fixed deadline keeps wakes without a usable event from extending the wait: with 20 ms given
  // and such a wake after 5, the next poll gets 15.
  const int64_t deadline = BoardNowMs() + timeoutMs;
  for (;;) {
    int64_t left = deadline - BoardNowMs();
    if (left < 0) left = 0;
    short revents = 0;
    int ready = BoardPollFd(fds[0].fd, fds[0].events, left, &revents);
    if (ready < 0) return -errno;
    if (ready == 0) return 0;
    // Only the first descriptor was polled, so the others are passed on as having no events.
    for (int i = 0; i < n; ++i) fds[i].revents = i == 0 ? revents : 0;
    unsigned short events = 0;
    int err = snd_pcm_poll_descriptors_revents(d->pcm, fds, static_cast<unsigned>(n), &events);
    if (err < 0) return err;
    // Reported as an overrun or underrun, a code that SoundRecover accepts.
    if ((events & POLLERR) != 0) return -EPIPE;
    if ((events & (POLLIN | POLLOUT)) != 0) return 1;
    // The time was already up before this poll, so an event that means nothing to the stream ends
    // the wait instead of looping again.
    if (left == 0) return 0;
  }
}

int SoundDrop(SoundDevice* d) { return Lost(d) ? -ENODEV : snd_pcm_drop(d->pcm); }

int SoundDrain(SoundDevice* d) { return Lost(d) ? -ENODEV : snd_pcm_drain(d->pcm); }

// Matches both a staged loss and the library's own report of a missing device.
bool SoundDeviceGone(int error) { return error == -ENODEV; }

int SoundAddHandler(SoundHandler** handler, SoundDevice* device, SoundCallback callback, void* user) {
  // Allocated before registering because the library is given its address. The callback may fire
  // before SoundAddHandler has returned, so it must not rely on the caller's handler pointer being
  // set.
  auto* h = new SoundHandler{nullptr, device, callback, user};
  int err = snd_async_add_pcm_handler(&h->native, device->pcm, Trampoline, h);
  if (err < 0) {
    delete h;
    *handler = nullptr;
    return err;
  }
  *handler = h;
  return 0;
}

void SoundRemoveHandler(SoundHandler* handler) {
  if (handler == nullptr) return;
  // Unregistered before the memory goes, since the trampoline reads it. Call this before
  // SoundClose on the same device: closing a stream also frees its async handlers in the library.
  snd_async_del_handler(handler->native);
  delete handler;
}

// Takes effect at the next call, on streams already open too. They are not closed, so clearing the
// flag lets their calls reach the library again.
void SetSoundDeviceLost(SoundDirection direction, bool lost) {
  g_lost[direction == SoundDirection::Playback ? 1 : 0].store(lost);
}
