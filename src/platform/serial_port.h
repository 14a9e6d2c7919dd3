// termios set-up of the serial links (amplifier, EXT IO, USB CAT, FT-817), raw 8-bit, no parity, and the reads and writes every link shares.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Longest wait, in board milliseconds, for a port that takes no more output before a write gives up.
constexpr int64_t kSerialWriteStallMs = 1000;

// Bytes the driver holds for reading (FIONREAD); 0 when there are none, when fd is not open or
// when the driver cannot say (a line that hung up).
int SerialBytesWaiting(int fd);

// Waits up to timeoutMs of board time until bytes are waiting and returns their count, or 0 once
// the time has passed. A descriptor that reports ready without bytes to read (a line that hung
// up), a failed wait and a descriptor that is not open sleep out the time instead, so that a
// caller that loops on this never spins.
int SerialWaitInput(int fd, int64_t timeoutMs);

// Reads what is waiting, at most `capacity` bytes, without blocking. Returns the count, 0 when
// nothing is waiting, -1 (errno set) when the read itself fails.
int SerialReadAvailable(int fd, void* data, size_t capacity);

// Writes all `length` bytes: a partial write continues where it stopped; an interrupted write is
// repeated, and one the port cannot take now (EAGAIN) waits for it to take more (POLLOUT on the
// board clock). Ends on any other error, on a port that takes nothing for kSerialWriteStallMs
// and when fd is not open. True when everything went out.
bool SerialWriteAll(int fd, const void* data, size_t length);

// Drops what has been received and not read yet (TCIFLUSH). False when the descriptor is no
// terminal or not open.
bool SerialDiscardInput(int fd);

// The modem control lines of a port, as bits that can be combined.
constexpr int kModemLineDtr = 0x002;
constexpr int kModemLineRts = 0x004;

// Raises (on) or drops the modem control lines given (kModemLineDtr, kModemLineRts) of an open port. A
// pseudo-terminal has no modem lines: on the simulated board the device model on its far end
// takes the change instead, through the listener. False when neither the port nor a listener
// took it.
bool SerialSetModemLines(int fd, int lines, bool on);
// The simulated board's listener (Board::modemLines): the device path of the port (as ttyname
// gives it), the lines and the new state; true when a device model took the change. Tests put
// one in the installed board's place; nullptr removes it.
using ModemLineListener = bool (*)(const char* devicePath, int lines, bool on);
void SetModemLineListener(ModemLineListener listener);
// The installed board's listener (nullptr: none).
ModemLineListener InstalledModemLines();
