// The simulated board's GPIO register block: function select, set, clear, level and the pull-up sequence, with the history of the lines and the devices attached to the pins.
#include "sim/gpio_model.h"

#include "platform/board_clock.h"

namespace {

// Keeps the registers as plain words and derives each pin's level from them. Write changes
// functions, latches and pulls, DriveInput sets what a device puts on a pin, and both add a
// snapshot to a fixed ring that History and PinHistory read back. mutex_ guards registers and
// ring. Write calls the listeners after releasing it, so that a listener can read levels or drive
// pins.
constexpr uint32_t kGPFSEL3 = 0x0C;

// One 32-bit word holds all pins; a shift by 32 or more would be undefined.
bool ValidPin(int pin) { return pin >= 0 && pin < 32; }

}  // namespace

// At least one slot, since the ring's index is taken modulo its size.
GpioModel::GpioModel(size_t historyCapacity) : ring_(historyCapacity > 0 ? historyCapacity : 1) {}

// An output shows its latch, a driven input the driven level, and a free input 1 only with a
// pull-up. Call with mutex_ held.
uint32_t GpioModel::LevelsLocked() const {
  uint32_t outputs = OutputsLocked();
  uint32_t inputs = (driven_ & drivenHigh_) | (~driven_ & pullUp_);
  return (outputs & latch_) | (~outputs & inputs);
}

uint32_t GpioModel::OutputsLocked() const { return outputs_; }

// Call after the change, as the levels are computed here. A full ring overwrites its oldest event
// and counts it as lost.
void GpioModel::RecordLocked(GpioEvent::Source source, uint32_t offset, uint32_t value, int64_t us) {
  if (count_ == ring_.size()) {
    ++lost_;
  } else {
    ++count_;
  }
  ring_[next_] = GpioEvent{us, source, offset, value, LevelsLocked(), OutputsLocked()};
  next_ = (next_ + 1) % ring_.size();
}

uint32_t GpioModel::Read(uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (offset) {
    case kGPFSEL0:
    case kGPFSEL1:
    case kGPFSEL2:
    case kGPFSEL3:
      return fsel_[offset / 4];
    case kGPLEV0:
      return LevelsLocked();
    case kGPPUD:
      return pud_;
    case kGPPUDCLK0:
      return pudClk_;
    default:
      return 0;  // GPSET0 and GPCLR0 are write-only
  }
}

void GpioModel::Write(uint32_t offset, uint32_t value) {
  GpioEvent event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (offset) {
      case kGPFSEL0:
      case kGPFSEL1:
      case kGPFSEL2:
      case kGPFSEL3:
        fsel_[offset / 4] = value;
        // Rebuilt from all function registers, since a write replaces only one of them.
        outputs_ = 0;
        for (int pin = 0; pin < 32; ++pin) {
          // Ten pins to a register, three bits each, and 1 means output: pin 17 is in fsel_[1] at
          // bit 21.
          if (((fsel_[pin / 10] >> ((pin % 10) * 3)) & 7) == 1) outputs_ |= 1u << pin;
        }
        break;
      case kGPSET0:
        // Only 1 bits act. An input's latch changes too and shows once the pin becomes an output.
        latch_ |= value;
        break;
      case kGPCLR0:
        latch_ &= ~value;
        break;
      case kGPPUD:
        // No pin changes yet; the pull takes effect with the clock write below.
        pud_ = value & 3;
        break;
      case kGPPUDCLK0:
        // The clock takes the pull control set in GPPUD into the pins of its 1 bits; taking the
        // clock away leaves them as they are.
        pudClk_ = value;
        // 2 pulls up, 1 down and 0 neither; each case clears the opposite pull, so a pin never has
        // both.
        if (pud_ == 2) {
          pullUp_ |= value;
          pullDown_ &= ~value;
        } else if (pud_ == 1) {
          pullDown_ |= value;
          pullUp_ &= ~value;
        } else if (pud_ == 0) {
          pullUp_ &= ~value;
          pullDown_ &= ~value;
        }
        break;
      default:
        break;
    }
    RecordLocked(GpioEvent::Write, offset, value, BoardNowUs());
    // RecordLocked has moved next_ on, so the event is one slot back; adding the size keeps the
    // unsigned index from wrapping at 0. It is copied because the slot may be reused after
    // unlocking.
    event = ring_[(next_ + ring_.size() - 1) % ring_.size()];
  }
  // Held during the calls: a listener must not call Write or AddListener, which lock the same
  // mutex.
  std::lock_guard<std::mutex> lock(listenersMutex_);
  for (const Listener& listener : listeners_) listener(event);
}

// A negative level lets go of the pin, 0 drives it low and anything else high. Listeners are not
// told.
void GpioModel::DriveInput(int pin, int level) {
  if (!ValidPin(pin)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t bit = 1u << pin;
  if (level < 0) {
    driven_ &= ~bit;
    drivenHigh_ &= ~bit;
  } else {
    driven_ |= bit;
    if (level != 0) {
      drivenHigh_ |= bit;
    } else {
      drivenHigh_ &= ~bit;
    }
  }
  // For a Drive event the offset field carries the pin; a release at -1 is stored as 0xFFFFFFFF.
  RecordLocked(GpioEvent::Drive, static_cast<uint32_t>(pin), static_cast<uint32_t>(level), BoardNowUs());
}

void GpioModel::AddListener(Listener listener) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  listeners_.push_back(std::move(listener));
}

int GpioModel::Level(int pin) {
  if (!ValidPin(pin)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>((LevelsLocked() >> pin) & 1);
}

bool GpioModel::IsOutput(int pin) { return Function(pin) == 1; }

int GpioModel::Function(int pin) {
  if (!ValidPin(pin)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>((fsel_[pin / 10] >> ((pin % 10) * 3)) & 7);
}

// Answers with the codes of GPPUD: 2 up, 1 down, 0 none.
int GpioModel::Pull(int pin) {
  if (!ValidPin(pin)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if ((pullUp_ >> pin) & 1) return 2;
  if ((pullDown_ >> pin) & 1) return 1;
  return 0;
}

int GpioModel::OutputLatch(int pin) {
  if (!ValidPin(pin)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>((latch_ >> pin) & 1);
}

std::vector<GpioEvent> GpioModel::History() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<GpioEvent> events;
  events.reserve(count_);
  // The oldest kept event: with 8 slots, next_ 3 and 5 events it is (3 + 8 - 5) % 8 = 6.
  size_t first = (next_ + ring_.size() - count_) % ring_.size();
  for (size_t i = 0; i < count_; ++i) events.push_back(ring_[(first + i) % ring_.size()]);
  return events;
}

std::vector<PinState> GpioModel::PinHistory(int pin) {
  std::vector<PinState> states;
  if (!ValidPin(pin)) return states;
  for (const GpioEvent& e : History()) {
    PinState s{e.us, static_cast<int>((e.levels >> pin) & 1), ((e.outputs >> pin) & 1) != 0};
    // Keeps changes only; a switch between input and output counts even at the same level.
    if (states.empty() || states.back().level != s.level || states.back().output != s.output)
      states.push_back(s);
  }
  return states;
}

// Registers and driven pins stay as they are.
void GpioModel::ClearHistory() {
  std::lock_guard<std::mutex> lock(mutex_);
  next_ = 0;
  count_ = 0;
  lost_ = 0;
}

uint64_t GpioModel::LostEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}
