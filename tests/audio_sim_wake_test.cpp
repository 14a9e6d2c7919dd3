// The simulated sound device wakes its stream as a sound card does: once a period, when avail_min frames can be read or written, and a drain once, when it has played out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/board_clock.h"
#include "platform/sound_device.h"
#include "sim/panel_shot.h"
#include "sim/sim_audio.h"
#include "test_support.h"

namespace {

constexpr unsigned long kPeriod = 960;      // 20 ms at 48 kHz, the stream's avail_min
constexpr unsigned long kBuffer = 48000;    // a second: no load on the machine runs it dry or full
constexpr int kPeriods = 12;

// A stream of the simulated device set up with kPeriod as its period and avail_min, started
// explicitly (playback: with its buffer full).
struct SimStream {
  SoundDevice* pcm = nullptr;
  SoundDirection direction;
  std::vector<int16_t> frames = std::vector<int16_t>(kBuffer * 2, 0);

  explicit SimStream(SoundDirection d) : direction(d) {}
  ~SimStream() { SoundClose(pcm); }

  bool Open() {
    if (SoundOpen(&pcm, "hw:1", direction) < 0) return false;
    SoundHardware hw;
    hw.bufferFrames = kBuffer;
    hw.periodFrames = kPeriod;
    if (!SoundSetHardware(pcm, &hw).ok() || hw.bufferFrames != kBuffer || hw.periodFrames != kPeriod) return false;
    if (!SoundSetSoftware(pcm, direction == SoundDirection::Playback ? 2 * kBuffer : 1, kPeriod).ok()) return false;
    if (SoundPrepare(pcm) < 0) return false;
    if (direction == SoundDirection::Playback && SoundWrite(pcm, frames.data(), kBuffer) != static_cast<long>(kBuffer))
      return false;
    return SoundStart(pcm) >= 0;
  }
  long Transfer(unsigned long n) {
    return direction == SoundDirection::Playback ? SoundWrite(pcm, frames.data(), static_cast<long>(n))
                                                 : SoundRead(pcm, frames.data(), static_cast<long>(n));
  }
};

// Every time the device reports the stream ready, a whole period can be transferred; and it does
// report it once a period, so the stream keeps going. The application transfers all it can at
// each wake, which leaves less than a period, so that each ready report is a new wake.
TEST(AudioSimDevice, TheStreamIsReadyOncePerPeriodWithAPeriodOfFramesToTransfer) {
  struct Case {
    const char* name;
    SoundDirection direction;
  };
  const Case kCases[] = {{"capture", SoundDirection::Capture}, {"playback", SoundDirection::Playback}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempBoardRoot root;
    std::string message;
    ASSERT_TRUE(ConfigureSimAudio(ExecutableDirectory(), SimAudioSignal{}, &message)) << message;
    SimStream stream(c.direction);
    ASSERT_TRUE(stream.Open());
    for (int i = 0; i < kPeriods; ++i) {
      ASSERT_EQ(SoundWait(stream.pcm, 5000), 1) << "period " << i;
      long avail = SoundAvail(stream.pcm);
      ASSERT_GE(avail, static_cast<long>(kPeriod)) << "ready with less than a period, at period " << i;
      ASSERT_EQ(stream.Transfer(static_cast<unsigned long>(avail)), avail);
    }
  }
}

// A drain ends when the last frame written has played, and every frame is in the played file.
TEST(AudioSimDevice, ADrainEndsWhenTheLastFrameHasPlayed) {
  TempBoardRoot root;
  std::string message;
  ASSERT_TRUE(ConfigureSimAudio(ExecutableDirectory(), SimAudioSignal{}, &message)) << message;
  SimStream stream(SoundDirection::Playback);
  int64_t startUs = BoardNowUs();
  ASSERT_TRUE(stream.Open());
  ASSERT_EQ(SoundDrain(stream.pcm), 0);
  EXPECT_GE(BoardNowUs() - startUs, static_cast<int64_t>(kBuffer) * 1000000 / 48000) << "the drain waited for the buffer to play";
  EXPECT_EQ(Slurp(root.Real(kSimAudioOutPath)).size(), kBuffer * 4);
}

}  // namespace
