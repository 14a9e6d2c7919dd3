// The simulated board's GPIO register block: function select, set, clear, level and the pull-up sequence, with the history of the lines and the devices attached to the pins.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/gpio_block.h"

// One entry of the line history: a register write of the controller, or a device changing what
// it drives on an input. levels and outputs are the state of pins 0..31 just after it (bit n =
// GPIO n): the level GPLEV0 shows, and which pins are outputs.
struct GpioEvent {
  enum Source : uint8_t { Write, Drive };
  int64_t us;        // board time
  Source source;
  uint32_t offset;   // register written (Write) or the pin (Drive)
  uint32_t value;    // value written (Write) or the level driven, -1 for none (Drive)
  uint32_t levels;
  uint32_t outputs;
};

// A change of one pin in the history: its level and direction from board time `us` on.
struct PinState {
  int64_t us;
  int level;
  bool output;
  bool operator==(const PinState&) const = default;
};

// The register model of pins 0..31 (the first bank of the BCM2836/BCM2837 block). A pin that is
// an output reads what the controller set on it; a pin that is an input reads what a device
// drives on it, or, when none does, 1 with its pull-up enabled and 0 otherwise. Registers the
// model does not know read 0 and keep nothing, but their writes are recorded too.
// Thread-safe: the controller writes from its button thread while devices drive inputs from
// theirs.
class GpioModel final : public GpioBlock {
 public:
  // The history keeps the last historyCapacity events (a ring).
  explicit GpioModel(size_t historyCapacity = 16384);

  uint32_t Read(uint32_t offset) override;
  void Write(uint32_t offset, uint32_t value) override;

  // A device drives an input pin to level 0 or 1, or lets it go with -1.
  void DriveInput(int pin, int level);

  // Called after every register write of the controller, on the writing thread, with the
  // write's event; a listener may drive inputs but must not write registers. Listeners are
  // attached while the board is set up.
  using Listener = std::function<void(const GpioEvent&)>;
  void AddListener(Listener listener);

  // The state of one pin now.
  int Level(int pin);
  bool IsOutput(int pin);
  int Function(int pin);      // the three function-select bits, 0 input, 1 output
  int Pull(int pin);          // 0 off, 1 pull-down, 2 pull-up
  int OutputLatch(int pin);   // what GPSET0/GPCLR0 last left for the pin

  // The history, oldest first, and the pin's changes of level or direction in it, starting with
  // its state at the first event (a pin's state between events is that of the event before).
  std::vector<GpioEvent> History();
  std::vector<PinState> PinHistory(int pin);
  void ClearHistory();
  // Events that fell out of the ring since the last ClearHistory.
  uint64_t LostEvents();

 private:
  uint32_t LevelsLocked() const;
  uint32_t OutputsLocked() const;
  void RecordLocked(GpioEvent::Source source, uint32_t offset, uint32_t value, int64_t us);

  std::mutex mutex_;  // the registers, the drives and the history
  uint32_t fsel_[4] = {};     // GPFSEL0..3: pins 0..31 (GPFSEL3 also holds pins 32..39)
  uint32_t outputs_ = 0;      // pins whose function is output, from fsel_
  uint32_t latch_ = 0;
  uint32_t pud_ = 0;          // GPPUD
  uint32_t pudClk_ = 0;       // GPPUDCLK0
  uint32_t pullUp_ = 0, pullDown_ = 0;
  uint32_t driven_ = 0, drivenHigh_ = 0;
  std::vector<GpioEvent> ring_;
  size_t next_ = 0;
  size_t count_ = 0;
  uint64_t lost_ = 0;

  std::mutex listenersMutex_;  // taken after mutex_ is let go, around the calls
  std::vector<Listener> listeners_;
};
