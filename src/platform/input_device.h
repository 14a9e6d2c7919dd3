// The board's input event devices (the service keyboard): found under the board root, opened, taken over, and their key events read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/input.h>
#include <string>

// Bytes of one event record as an event device gives it (the platform's struct input_event).
constexpr size_t kInputEventSize = sizeof(input_event);

// The real path of the first device matching an absolute board pattern whose last part alone
// holds wildcards (e.g. "/dev/input/by-id/*-event-kbd"), in byte order; "" when none does.
std::string FindInputDevice(const char* absolutePattern);

// Opens a device found so for reading, without blocking: a device that nobody writes to (the
// simulated board's) must not hold the caller in open. The descriptor, or -1 with errno set.
int OpenInputDevice(const std::string& realPath);

enum class InputGrab {
  Taken,       // exclusively ours: its keys no longer reach the console
  NotADevice,  // no character device (a FIFO, as the simulated board's keyboard is): read as it is
  Refused,     // the device refused (errno set); it can be read all the same
};
// Takes the device over. A descriptor fstat cannot tell about counts as a device, so that a
// failed take-over shows.
InputGrab GrabInputDevice(int fd);

// The key event one record carries: true, with its key code and value (1 press, 0 release,
// 2 auto-repeat), for a key event; false for any other event.
bool InputKeyEvent(const unsigned char* record, uint16_t* code, int32_t* value);
