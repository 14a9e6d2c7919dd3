// Fuzz target: the power micro-controller's replies, clocked in bit by bit over the GPIO link by the button thread's transactions of the poll cycle, stored in their slots and shown in the status text of the remote client and in the information file.
//
// The input: one byte of the amplifier's identity (bit 0: the 120 W model, whose supply is read
// with the other divider), then the bits the micro-controller puts on the data line, most
// significant first, twelve to a reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "amplifier/telemetry.h"
#include "core/info_file.h"
#include "fuzz_board.h"
#include "panel/gpio_lines.h"
#include "panel/tiny_link.h"
#include "platform/board_clock.h"
#include "platform/gpio_block.h"
#include "remote/status_text.h"

namespace {

constexpr int kReplyBits = 12;

// The GPIO block: registers kept as written, the data line's level read from the input's bits
// while the data pin is an input.
class ReplyLines : public GpioBlock {
 public:
  void Load(const uint8_t* bits, size_t bytes) {
    bits_ = bits;
    count_ = bytes * 8;
    at_ = 0;
    memset(registers_, 0, sizeof registers_);
  }
  size_t BitsLeft() const { return count_ - at_; }
  size_t BitsRead() const { return at_; }
  uint32_t Read(uint32_t offset) override {
    if (offset != kGPLEV0) return registers_[offset / 4];
    uint32_t select = registers_[kGPFSEL0 / 4] >> (kPinTinyData * 3) & 7;
    // An output reads back as driven; the micro-controller's bit only reaches an input.
    uint32_t levels = registers_[kGPSET0 / 4] & ~registers_[kGPCLR0 / 4];
    if (select != 0) return levels;
    if (at_ >= count_) FuzzFail("a reply bit read beyond the reply");
    int bit = bits_[at_ / 8] >> (7 - at_ % 8) & 1;
    ++at_;
    return (levels & ~(1u << kPinTinyData)) | static_cast<uint32_t>(bit) << kPinTinyData;
  }
  void Write(uint32_t offset, uint32_t value) override {
    if (offset < sizeof registers_) registers_[offset / 4] = value;
  }

 private:
  const uint8_t* bits_ = nullptr;
  size_t count_ = 0;
  size_t at_ = 0;
  uint32_t registers_[(kGPPUDCLK0 + 4) / 4] = {};
};

// The reply as the line carried it: twelve bits from bit `from`, most significant first.
uint16_t ReplyAt(const uint8_t* bits, size_t from) {
  uint16_t reply = 0;
  for (size_t i = from; i < from + kReplyBits; ++i) reply = static_cast<uint16_t>(reply << 1 | (bits[i / 8] >> (7 - i % 8) & 1));
  return reply;
}

// Where the slots are shown: the supply's field of the status text keeps its four characters, and
// the information file fits its buffer.
void CheckShown(Works* w) {
  char status[kStatusBufferSize];
  CreaBufferDiStato(w, status);
  if (status[kStatusTextLength] != ';' || status[kStatusTextLength + 1] != '\0') FuzzFail("status text not ended");
  char supply[16];
  int n = snprintf(supply, sizeof supply, "%4.1f", static_cast<double>(CalvTensVadcAmp(w, w->TinyVamp.load())));
  if (n != 4 || memcmp(status + 32, supply, 4) != 0) FuzzFail("supply field \"%.4s\" for %s", status + 32, supply);
  static char info[2048];
  size_t length = FormatInfoFile(w, info, sizeof info);
  if (length >= sizeof info || strlen(info) != length) FuzzFail("information file of %zu bytes", length);
}

ReplyLines g_lines;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzBoardInit();
  // The button thread's waits of the transaction take no time.
  SetBoardClockStepping(true);
  FuzzWorks w;
  w->ee2Byte1 = (data[0] & 1) != 0 ? 0x31 : 0x30;
  const uint8_t* bits = data + 1;
  g_lines.Load(bits, size - 1);
  GpioLines lines;
  lines.block = &g_lines;
  SetPinOutput(&lines, kPinTinyData);
  SetPinOutput(&lines, kPinTinyClock);
  TinyLink link;
  link.lines = &lines;
  // Pass after pass, as the button thread runs them, while a whole reply is left to read; every
  // pass chooses (the countdown between two choices only spaces them out in time).
  while (g_lines.BitsLeft() >= kReplyBits) {
    w->TinyPollCountdown = 0;
    TinyChooseNext(w.get(), &link);
    uint8_t command = w->tinyCmd.load();
    if (command == kTinyIdle) continue;  // the empty slot of the poll cycle
    size_t from = g_lines.BitsRead();
    TinyTransaction(w.get(), &link);
    if (g_lines.BitsRead() != from + kReplyBits) FuzzFail("%zu bits read for one reply", g_lines.BitsRead() - from);
    if (w->tinyCmd.load() != kTinyIdle) FuzzFail("command %02x still pending after its transaction", command);
    std::atomic<uint8_t>* slot = TinyReplySlot(w.get(), command);
    uint8_t expected = static_cast<uint8_t>(ReplyAt(bits, from) & 0xFF);
    if (slot != nullptr && slot->load() != expected) FuzzFail("reply %02x to %02x stored as %02x", expected, command, slot->load());
    CheckShown(w.get());
  }
  return 0;
}
