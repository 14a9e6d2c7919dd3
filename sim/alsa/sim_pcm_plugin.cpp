// The simulated board's sound device: an ALSA plugin (type "vexmorsim") that runs at the real 48 kHz pace with no sound card, plays into a file and captures a test signal.
//
// Playback: every frame the device plays goes to `file` (raw 16-bit little-endian, the
// device's channels, appended) at the moment it would leave a loudspeaker; an underrun or a
// restart after one leaves silence there for the time it lasted, so the file is what a listener
// hears. Capture: a sine of `tone` Hz at `level` dB full scale on every channel, or the raw
// frames of `infile` (the device's channel count, looped); with `gate` seconds the tone sounds
// only in the even gate periods of the board clock, so that a listener who reads the same
// clock knows when each onset was captured. Both sides are paced by the board clock of the
// program that loads the plugin (its exported vexmor_board_now_us and vexmor_board_clock_scale,
// found by name; a program without them, such as ALSA's own tools, gives the monotonic clock):
// the stream's position is board time. Like a sound card, the device wakes its stream once a
// period: its timer descriptor becomes readable when the application can read (capture) or
// write (playback) at least avail_min frames, and a drain is ready when the last frame has
// played. The device gives no asynchronous signal, as many plugins do not.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <numbers>
#include <string>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;

// The shortest real wait of the wake, so that a clock run very fast does not flood the stream.
constexpr int64_t kMinTickNs = 50000;

// The loading program's board clock, when it has one.
struct HostClock {
  int64_t (*nowUs)() = nullptr;
  double (*scale)() = nullptr;
};

const HostClock& Host() {
  static const HostClock host = [] {
    HostClock h;
    h.nowUs = reinterpret_cast<int64_t (*)()>(dlsym(RTLD_DEFAULT, "vexmor_board_now_us"));
    h.scale = reinterpret_cast<double (*)()>(dlsym(RTLD_DEFAULT, "vexmor_board_clock_scale"));
    if (h.nowUs == nullptr || h.scale == nullptr) h = HostClock{};
    return h;
  }();
  return host;
}

int64_t NowNs() {
  if (Host().nowUs != nullptr) return Host().nowUs() * 1000;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double Scale() { return Host().scale != nullptr ? Host().scale() : 1.0; }

struct SimPcm {
  snd_pcm_ioplug_t io{};
  int timer = -1;                     // the wake: readable while the stream is ready
  snd_pcm_uframes_t availMin = 1;     // the application's avail_min
  std::atomic<snd_pcm_uframes_t> readyFrames{1};  // the frames that make the stream ready now
  int out = -1;                       // playback file
  std::vector<int16_t> input;         // capture file frames, looped
  double tone = 1000.0;
  double amplitude = 0.0;
  int64_t gateNs = 0;                 // tone on in even periods of this length, 0: always
  // Stream state since the last prepare, in frames.
  uint64_t transferred = 0;           // written by the application (playback) or read (capture)
  uint64_t played = 0;                // left the device (playback)
  int64_t startNs = 0;                // when the stream started; 0 before
  int64_t lastEndNs = 0;              // when the last played frame ended, for the silence of a gap
  uint64_t phase = 0;                 // capture signal position, continued across restarts
  std::vector<int16_t> buffer;        // playback: the device buffer's frames
};

SimPcm* Of(snd_pcm_ioplug_t* io) { return static_cast<SimPcm*>(io->private_data); }

uint64_t FramesAt(const SimPcm* s, int64_t now) {
  if (s->startNs == 0) return 0;
  return static_cast<uint64_t>((now - s->startNs) * static_cast<int64_t>(kRate) / 1000000000);
}

uint64_t DueFrames(const SimPcm* s) { return FramesAt(s, NowNs()); }

// The board time, since the stream's start, at which frame `frames` is due.
int64_t FrameNs(uint64_t frames) {
  return static_cast<int64_t>(frames / kRate) * 1000000000 +
         static_cast<int64_t>(((frames % kRate) * 1000000000 + kRate - 1) / kRate);
}

// Sets the wake for the current state of the stream: readable at once when the application
// can transfer readyFrames frames now, armed for the board time at which it can otherwise
// (converted to real time at the clock's present scale: a later change of scale takes effect at
// the next wake), and disarmed when the stream stands still short of them. Setting the timer
// also clears an expiry the application has not yet answered. Runs inside the library's lock
// (from the start, stop, pointer, transfer, prepare and software-parameter callbacks).
void ArmWake(SimPcm* s) {
  if (s->timer < 0) return;
  snd_pcm_uframes_t size = s->io.buffer_size;
  bool playback = s->io.stream == SND_PCM_STREAM_PLAYBACK;
  // A drain is ready (over) when every frame has played.
  bool draining = playback && s->io.state == SND_PCM_STATE_DRAINING;
  snd_pcm_uframes_t ready = draining ? size : std::min(s->availMin, size);
  ready = std::max<snd_pcm_uframes_t>(ready, 1);
  s->readyFrames.store(ready);
  int64_t now = NowNs();
  // The count of frames due (captured, or played) at which the stream is ready.
  uint64_t needed = playback ? (s->transferred + ready > size ? s->transferred + ready - size : 0) : s->transferred + ready;
  uint64_t have = playback ? (s->startNs != 0 ? std::min(FramesAt(s, now), s->transferred) : s->played) : FramesAt(s, now);
  // A drain is still woken once a period, though not ready, so that the position never moves
  // by a whole buffer between two looks (which would read as no move at all).
  uint64_t wakeAt = draining ? std::min<uint64_t>(needed, have + std::max<snd_pcm_uframes_t>(std::min(s->availMin, size - 1), 1)) : needed;
  itimerspec wake{};
  if (have >= needed) {
    wake.it_value.tv_nsec = 1;  // the soonest expiry: readable at once
  } else if (s->startNs != 0) {
    int64_t boardNs = s->startNs + FrameNs(wakeAt) - now;
    int64_t ns = std::max<int64_t>(kMinTickNs, static_cast<int64_t>(std::ceil(static_cast<double>(boardNs) * Scale())));
    wake.it_value = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  }
  timerfd_settime(s->timer, 0, &wake, nullptr);
}

void WriteAll(int fd, const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    ssize_t n = write(fd, p, bytes);
    if (n <= 0) return;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
}

void WriteSilence(SimPcm* s, uint64_t frames) {
  std::vector<int16_t> zeros(4800 * s->io.channels, 0);
  while (frames > 0) {
    uint64_t n = std::min<uint64_t>(frames, 4800);
    WriteAll(s->out, zeros.data(), n * s->io.channels * 2);
    frames -= n;
  }
}

// Plays from the device buffer every frame that is due, into the file.
void PlayDue(SimPcm* s, uint64_t upTo) {
  unsigned ch = s->io.channels;
  snd_pcm_uframes_t size = s->io.buffer_size;
  while (s->played < upTo) {
    uint64_t at = s->played % size;
    uint64_t n = std::min<uint64_t>(upTo - s->played, size - at);
    WriteAll(s->out, s->buffer.data() + at * ch, n * ch * 2);
    s->played += n;
  }
  s->lastEndNs = s->startNs + static_cast<int64_t>(s->played * 1000000000 / kRate);
}

int SimStart(snd_pcm_ioplug_t* io) {
  SimPcm* s = Of(io);
  int64_t now = NowNs();
  if (io->stream == SND_PCM_STREAM_PLAYBACK && s->out >= 0 && s->lastEndNs != 0 && now > s->lastEndNs) {
    WriteSilence(s, static_cast<uint64_t>((now - s->lastEndNs) * static_cast<int64_t>(kRate) / 1000000000));
  }
  s->startNs = now;
  ArmWake(s);
  return 0;
}

int SimStop(snd_pcm_ioplug_t* io) {
  SimPcm* s = Of(io);
  if (io->stream == SND_PCM_STREAM_PLAYBACK && s->startNs != 0) PlayDue(s, std::min(DueFrames(s), s->transferred));
  s->startNs = 0;
  ArmWake(s);
  return 0;
}

snd_pcm_sframes_t SimPointer(snd_pcm_ioplug_t* io) {
  SimPcm* s = Of(io);
  ArmWake(s);
  snd_pcm_uframes_t size = io->buffer_size;
  if (s->startNs == 0) return static_cast<snd_pcm_sframes_t>((io->stream == SND_PCM_STREAM_PLAYBACK ? s->played : s->transferred) % size);
  uint64_t due = DueFrames(s);
  if (io->stream == SND_PCM_STREAM_PLAYBACK) {
    bool underrun = due > s->transferred;
    PlayDue(s, std::min(due, s->transferred));
    // A drain that has played everything has ended, it has not run dry.
    if (underrun && io->state != SND_PCM_STATE_DRAINING) return -EPIPE;
    return static_cast<snd_pcm_sframes_t>(s->played % size);
  }
  if (due > s->transferred + size) return -EPIPE;  // the application did not read in time
  return static_cast<snd_pcm_sframes_t>(due % size);
}

snd_pcm_sframes_t SimTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                              snd_pcm_uframes_t size) {
  SimPcm* s = Of(io);
  unsigned ch = io->channels;
  auto* frames = reinterpret_cast<int16_t*>(static_cast<char*>(areas[0].addr) + areas[0].first / 8) + offset * ch;
  if (io->stream == SND_PCM_STREAM_PLAYBACK) {
    snd_pcm_uframes_t bufferSize = io->buffer_size;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
      uint64_t at = (s->transferred + i) % bufferSize;
      memcpy(s->buffer.data() + at * ch, frames + i * ch, ch * 2);
    }
  } else {
    for (snd_pcm_uframes_t i = 0; i < size; ++i, ++s->phase) {
      for (unsigned c = 0; c < ch; ++c) {
        int16_t v;
        if (!s->input.empty()) {
          v = s->input[(s->phase * ch + c) % s->input.size()];
        } else if (s->gateNs > 0 &&
                   ((s->startNs + static_cast<int64_t>((s->transferred + i) * 1000000000 / kRate)) / s->gateNs) % 2 != 0) {
          v = 0;
        } else {
          v = static_cast<int16_t>(std::lround(s->amplitude * std::sin(2 * std::numbers::pi * s->tone * static_cast<double>(s->phase) / kRate)));
        }
        frames[i * ch + c] = v;
      }
    }
  }
  s->transferred += size;
  ArmWake(s);
  return static_cast<snd_pcm_sframes_t>(size);
}

int SimPrepare(snd_pcm_ioplug_t* io) {
  SimPcm* s = Of(io);
  if (io->stream == SND_PCM_STREAM_PLAYBACK && s->startNs != 0) PlayDue(s, std::min(DueFrames(s), s->transferred));
  s->transferred = 0;
  s->played = 0;
  s->startNs = 0;
  ArmWake(s);
  return 0;
}

int SimHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
  SimPcm* s = Of(io);
  s->buffer.assign(io->buffer_size * io->channels, 0);
  return 0;
}

int SimSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  SimPcm* s = Of(io);
  snd_pcm_uframes_t availMin = 0;
  if (snd_pcm_sw_params_get_avail_min(params, &availMin) >= 0) s->availMin = std::max<snd_pcm_uframes_t>(availMin, 1);
  ArmWake(s);
  return 0;
}

// The library calls this outside its lock. Bringing the position up to date (which takes the
// lock) also sets the wake afresh: the descriptor stays readable while the stream is ready and
// is cleared and armed for the next period once the application has transferred.
int SimPollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
  snd_pcm_sframes_t avail = snd_pcm_avail_update(io->pcm);
  if (avail < 0) {
    *revents = POLLERR;
  } else if (static_cast<snd_pcm_uframes_t>(avail) >= Of(io)->readyFrames.load()) {
    *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
  } else {
    *revents = 0;
  }
  return 0;
}

int SimClose(snd_pcm_ioplug_t* io) {
  SimPcm* s = Of(io);
  if (s->timer >= 0) close(s->timer);
  if (s->out >= 0) close(s->out);
  delete s;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = {
    .start = SimStart,
    .stop = SimStop,
    .pointer = SimPointer,
    .transfer = SimTransfer,
    .close = SimClose,
    .hw_params = SimHwParams,
    .hw_free = nullptr,
    .sw_params = SimSwParams,
    .prepare = SimPrepare,
    .drain = nullptr,
    .pause = nullptr,
    .resume = nullptr,
    .poll_descriptors_count = nullptr,
    .poll_descriptors = nullptr,
    .poll_revents = SimPollRevents,
    .dump = nullptr,
    .delay = nullptr,
    .query_chmaps = nullptr,
    .get_chmap = nullptr,
    .set_chmap = nullptr,
};

bool ReadRaw(const char* path, std::vector<int16_t>* samples) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int16_t block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) samples->insert(samples->end(), block, block + n / 2);
  close(fd);
  return !samples->empty();
}

int Constrain(snd_pcm_ioplug_t* io) {
  static const unsigned int kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int kFormat[] = {SND_PCM_FORMAT_S16_LE};
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormat)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 48 * 4, 4800 * 4)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 192 * 4, 48000 * 4)) < 0)
    return err;
  return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(vexmorsim) {
  (void)root;
  std::string file, infile;
  double tone = 1000.0, level = -6.0, gate = 0.0;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    std::string key = id;
    const char* text = nullptr;
    if (key == "comment" || key == "type" || key == "hint") continue;
    if (key == "file" && snd_config_get_string(n, &text) >= 0) {
      file = text;
    } else if (key == "infile" && snd_config_get_string(n, &text) >= 0) {
      infile = text;
    } else if (key == "tone" || key == "level" || key == "gate") {
      double v;
      if (snd_config_get_ireal(n, &v) < 0) {
        SNDERR("%s must be a number", id);
        return -EINVAL;
      }
      (key == "tone" ? tone : key == "level" ? level : gate) = v;
    } else {
      SNDERR("Unknown field %s", id);
      return -EINVAL;
    }
  }
  auto* s = new SimPcm;
  s->tone = tone;
  s->amplitude = 32767.0 * std::pow(10.0, level / 20.0);
  s->gateNs = static_cast<int64_t>(gate * 1e9);
  if (!infile.empty()) ReadRaw(infile.c_str(), &s->input);
  if (stream == SND_PCM_STREAM_PLAYBACK && !file.empty()) {
    s->out = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (s->out < 0) {
      int err = -errno;
      delete s;
      return err;
    }
  }
  s->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  s->io.version = SND_PCM_IOPLUG_VERSION;
  s->io.name = "vexmor simulated sound device";
  s->io.callback = &kCallbacks;
  s->io.private_data = s;
  s->io.poll_fd = s->timer;
  s->io.poll_events = POLLIN;
  s->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
  if (err < 0) {
    if (s->out >= 0) close(s->out);
    close(s->timer);
    delete s;
    return err;
  }
  err = Constrain(&s->io);
  if (err < 0) {
    snd_pcm_ioplug_delete(&s->io);
    return err;
  }
  *pcmp = s->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(vexmorsim)

}  // extern "C"
