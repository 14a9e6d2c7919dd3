// The board's sound devices (ALSA): a capture or playback stream opened, set up, read, written, recovered and closed, and a lost device that tests can stage.
#pragma once

#include <cstdint>

// An open stream of a device (ALSA's PCM handle).
struct SoundDevice;

enum class SoundDirection { Capture, Playback };

// The one sample format the system uses: 16-bit signed little-endian (ALSA's code for it, the
// value the works record's sampleFormat holds).
constexpr int kSoundFormatS16LE = 2;

// Results: 0 or a count on success, else a negative errno as ALSA gives it (-EPIPE an overrun
// or underrun, -ESTRPIPE a suspended device, -ENODEV a device that is gone).

// Opens the device by its ALSA name ("hw:1", "default"), in blocking mode. 0 with *device set,
// or an error.
int SoundOpen(SoundDevice** device, const char* name, SoundDirection direction);
// Closes the stream (a null device is ignored).
void SoundClose(SoundDevice* device);
// The text of an error, as ALSA words it.
const char* SoundErrorText(int error);
// Where ALSA's own messages go instead of standard error (the capture thread's MyError drops
// them: the callers log what failed).
using SoundLibraryErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
void SoundSetLibraryErrorHandler(SoundLibraryErrorHandler handler);

// ---- set-up ----

// The steps of the hardware set-up, in their order.
enum class SoundHwStep { Allocate, Initialise, Resample, Access, Format, Rate, Channels, BufferSize, PeriodSize, Apply, Done };

struct SoundHardware {
  int format = kSoundFormatS16LE;
  unsigned rate = 48000;        // asked for; the device's nearest rate comes back here
  unsigned channels = 2;
  bool resample = false;        // allow the library to resample (a Resample step)
  unsigned long bufferFrames = 0;  // 0: the device's choice (no BufferSize step); the size set comes back
  unsigned long periodFrames = 0;  // 0: the device's choice (no PeriodSize step); the size set comes back
};

// Where the set-up stopped: failed is the step that failed (Done when all went through) and
// error its code.
template <typename Step>
struct SoundSetupResult {
  Step failed = Step::Done;
  int error = 0;
  bool ok() const { return failed == Step::Done; }
};

// Sets the stream's hardware parameters, interleaved read/write access, step by step as the
// enumeration lists them; stops at the first step that fails.
SoundSetupResult<SoundHwStep> SoundSetHardware(SoundDevice* device, SoundHardware* hardware);

enum class SoundSwStep { Allocate, Current, StartThreshold, AvailMin, Apply, Done };

// Sets the playback start threshold and the minimum of frames free before a wake, step by step.
SoundSetupResult<SoundSwStep> SoundSetSoftware(SoundDevice* device, unsigned long startThreshold,
                                               unsigned long availMin);

// ---- the stream ----

int SoundPrepare(SoundDevice* device);
int SoundStart(SoundDevice* device);
bool SoundIsRunning(SoundDevice* device);
// Reads up to `frames` interleaved frames, blocking until some are there; the count or an error.
long SoundRead(SoundDevice* device, int16_t* pcm, long frames);
// Writes up to `frames` interleaved frames; the count taken or an error.
long SoundWrite(SoundDevice* device, const int16_t* pcm, long frames);
// Brings the stream back after an overrun, underrun or suspension (silently); 0 or an error.
int SoundRecover(SoundDevice* device, int error);
// Frames that can be written (playback) or read (capture) now, or an error.
long SoundAvail(SoundDevice* device);
// Frames written and not yet played (0 when the device cannot say).
long SoundQueued(SoundDevice* device);
// Waits up to timeoutMs of board time until the stream can be read or written: above 0 ready,
// 0 timed out, or an error.
int SoundWait(SoundDevice* device, int64_t timeoutMs);
// Stops the stream at once, dropping what it holds; or after playing what it holds.
int SoundDrop(SoundDevice* device);
int SoundDrain(SoundDevice* device);

// True for the errors of a device that is gone (unplugged, or its driver lost it): no recovery
// or preparing brings it back; only a new open can.
bool SoundDeviceGone(int error);

// ---- asynchronous playback ----

// A handler the library runs (in a signal handler) whenever the device can take more frames.
struct SoundHandler;
using SoundCallback = void (*)(SoundDevice* device, void* user);
// 0 with *handler set, or an error when the device gives no such signal.
int SoundAddHandler(SoundHandler** handler, SoundDevice* device, SoundCallback callback, void* user);
void SoundRemoveHandler(SoundHandler* handler);

// ---- faults ----

// Tests: every open stream of that direction, and every one opened later, behaves as a device
// that has gone away (each call answers -ENODEV, as ALSA does for an unplugged sound adapter)
// until the fault is cleared with lost = false.
void SetSoundDeviceLost(SoundDirection direction, bool lost);
