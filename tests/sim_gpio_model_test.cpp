// The GPIO register model of the simulated board: what a pin reads in each configuration, the pull-up sequence, the bounded history and the listeners.
#include <gtest/gtest.h>

#include <vector>

#include "platform/board_clock.h"
#include "platform/gpio_block.h"
#include "sim/gpio_model.h"

namespace {

constexpr int kPin = 23;  // a key pin: GPFSEL2, bits 9..11

struct LevelCase {
  const char* name;
  bool output;
  int latch;   // what GPSET0/GPCLR0 leave
  int pull;    // GPPUD value clocked into the pin
  int driven;  // what a device drives, -1 none
  int level;   // what GPLEV0 shows
};

class GpioModelLevels : public ::testing::TestWithParam<LevelCase> {};

// An output reads what the controller set, whatever a device drives; an input reads what a
// device drives, else its pull-up (1) or pull-down or no pull (0).
TEST_P(GpioModelLevels, PinReads) {
  const LevelCase& c = GetParam();
  GpioModel gpio;
  int shift = (kPin % 10) * 3;
  gpio.Write(kGPFSEL2, c.output ? (1u << shift) : 0);
  gpio.Write(c.latch != 0 ? kGPSET0 : kGPCLR0, 1u << kPin);
  gpio.Write(kGPPUD, static_cast<uint32_t>(c.pull));
  gpio.Write(kGPPUDCLK0, 1u << kPin);
  gpio.Write(kGPPUD, 0);
  gpio.Write(kGPPUDCLK0, 0);
  gpio.DriveInput(kPin, c.driven);
  EXPECT_EQ((gpio.Read(kGPLEV0) >> kPin) & 1, static_cast<uint32_t>(c.level));
  EXPECT_EQ(gpio.Level(kPin), c.level);
  EXPECT_EQ(gpio.Pull(kPin), c.pull);
  EXPECT_EQ(gpio.IsOutput(kPin), c.output);
  EXPECT_EQ(gpio.Read(kGPLEV0) & ~(1u << kPin), 0u);  // the other pins are untouched inputs
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpioModelLevels,
    ::testing::Values(LevelCase{"OutputHigh", true, 1, 0, -1, 1}, LevelCase{"OutputLow", true, 0, 2, -1, 0},
                      LevelCase{"OutputLowDrivenHigh", true, 0, 0, 1, 0},
                      LevelCase{"OutputHighDrivenLow", true, 1, 0, 0, 1},
                      LevelCase{"InputPullUp", false, 0, 2, -1, 1}, LevelCase{"InputPullDown", false, 1, 1, -1, 0},
                      LevelCase{"InputNoPull", false, 1, 0, -1, 0},
                      LevelCase{"InputPullUpDrivenLow", false, 1, 2, 0, 0},
                      LevelCase{"InputNoPullDrivenHigh", false, 0, 0, 1, 1}),
    [](const ::testing::TestParamInfo<LevelCase>& param) { return std::string(param.param.name); });

// The pull control reaches only the pins whose clock bit is written, and stays when the clock
// and the control are taken away.
TEST(GpioModel, PullControlReachesOnlyClockedPins) {
  GpioModel gpio;
  gpio.Write(kGPPUD, 2);
  gpio.Write(kGPPUDCLK0, 0x0FC00000);
  gpio.Write(kGPPUD, 0);
  gpio.Write(kGPPUDCLK0, 0);
  for (int pin = 0; pin < 32; ++pin) EXPECT_EQ(gpio.Pull(pin), pin >= 22 && pin <= 27 ? 2 : 0) << pin;
  EXPECT_EQ(gpio.Read(kGPLEV0), 0x0FC00000u);
}

// The history keeps the last events, oldest first, with the board time and the pins' state
// after each; what fell out is counted. Listeners see every write of the controller, not the
// drives of devices.
TEST(GpioModel, BoundedHistoryAndListeners) {
  SetBoardClockManual(true);
  GpioModel gpio(4);
  std::vector<uint32_t> seen;
  gpio.AddListener([&](const GpioEvent& e) { seen.push_back(e.offset); });
  gpio.Write(kGPFSEL0, 1u << 12);  // GPIO 4 output
  for (int i = 0; i < 4; ++i) {
    AdvanceBoardClock(100);
    gpio.Write(i % 2 == 0 ? kGPSET0 : kGPCLR0, 1u << 4);
  }
  AdvanceBoardClock(100);
  gpio.DriveInput(5, 1);
  std::vector<GpioEvent> h = gpio.History();
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(gpio.LostEvents(), 2u);
  EXPECT_EQ(h[0].offset, kGPCLR0);
  EXPECT_EQ(h[0].levels, 0u);
  EXPECT_EQ(h[1].offset, kGPSET0);
  EXPECT_EQ(h[1].levels, 1u << 4);
  EXPECT_EQ(h[3].source, GpioEvent::Drive);
  EXPECT_EQ(h[3].levels, 1u << 5);  // GPIO 4 was left low by the last write
  EXPECT_EQ(h[3].outputs, 1u << 4);
  for (size_t i = 1; i < h.size(); ++i) EXPECT_EQ(h[i].us - h[i - 1].us, 100) << i;
  EXPECT_EQ(seen, (std::vector<uint32_t>{kGPFSEL0, kGPSET0, kGPCLR0, kGPSET0, kGPCLR0}));
  gpio.ClearHistory();
  EXPECT_TRUE(gpio.History().empty());
  EXPECT_EQ(gpio.LostEvents(), 0u);
  SetBoardClockScale(1.0);
}

}  // namespace
