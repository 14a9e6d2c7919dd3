// Fuzz target: the service keyboard's event records, cut from the bytes as the keyboard thread reads them, and the service key each one presses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/input.h>
#include <memory>

#include "fuzz_board.h"
#include "panel/keyboard.h"

namespace {

constexpr uint16_t kServiceKeys[] = {KEY_SYSRQ, KEY_F12, KEY_F11, KEY_F10, KEY_F1, KEY_F2, KEY_F3, KEY_F4};

bool IsServiceKey(uint16_t code) {
  for (uint16_t k : kServiceKeys)
    if (k == code) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Whole records only, as the thread takes them; a part record waits for its rest.
  for (size_t at = 0; size - at >= sizeof(input_event); at += sizeof(input_event)) {
    // The record alone on the heap, so that a read past it is caught.
    auto record = std::make_unique<unsigned char[]>(sizeof(input_event));
    memcpy(record.get(), data + at, sizeof(input_event));
    input_event ev;
    memcpy(&ev, data + at, sizeof ev);
    uint16_t key = ServiceKeyPressed(record.get());
    bool press = ev.type == EV_KEY && ev.value == 1 && IsServiceKey(ev.code);
    if (press && key != ev.code) FuzzFail("press of key %u read as %u", ev.code, key);
    if (!press && key != 0) FuzzFail("type %u code %u value %d read as key %u", ev.type, ev.code, ev.value, key);
  }
  return 0;
}
