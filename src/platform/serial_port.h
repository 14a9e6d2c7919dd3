// termios set-up of the serial links (amplifier, EXT IO, USB CAT, FT-817), raw 8-bit, no parity.
#pragma once

#include <termios.h>

struct SerialSettings {
  speed_t speed;            // B115200, B38400 ...
  bool twoStopBits;         // the FT-817 link uses two stop bits
  bool hangupOnClose;       // HUPCL
  cc_t vmin;                // minimum bytes of a read
  cc_t vtime;               // read timer, tenths of a second
  bool dropDtrRts;          // drop DTR and RTS after opening
};

// Opens an absolute board device path (through the board root) read-write, without becoming its
// controlling terminal, and applies the settings: 8 data bits, no parity, receiver on, modem lines
// ignored (CLOCAL), parity errors ignored (IGNPAR), no other input, output or local processing.
// The input queue is flushed first. Returns the descriptor, or -1 with errno set (the device
// stays closed).
int OpenSerialPort(const char* device, const SerialSettings& settings);

// Opens an absolute board device path (through the board root) read-write, without becoming its
// controlling terminal, and applies nothing. Returns the descriptor or -1 with errno set.
int OpenSerialDevice(const char* device);

// Applies the settings to an open descriptor (used to switch read timing later). 0 or -1.
int ConfigureSerialPort(int fd, const SerialSettings& settings);
