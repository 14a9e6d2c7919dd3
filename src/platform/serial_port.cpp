// termios set-up of the serial links (amplifier, EXT IO, USB CAT, FT-817), raw 8-bit, no parity, and the reads and writes every link shares.
#include "platform/serial_port.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/board_clock.h"
#include "platform/board_root.h"

// Opens, configures, reads and writes serial lines through plain descriptors and keeps no state
// between calls. Opening resolves the board path, drops the modem lines if asked and then applies
// the settings, so a caller gets either a configured descriptor or none. Waiting and reading both
// start from the driver's byte count, and timed waits run on the board clock.
int ConfigureSerialPort(int fd, const SerialSettings& settings) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return -1;
  tio.c_iflag = IGNPAR;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag = CS8 | CREAD | CLOCAL;
  if (settings.twoStopBits) tio.c_cflag |= CSTOPB;
  if (settings.hangupOnClose) tio.c_cflag |= HUPCL;
  tio.c_cc[VMIN] = settings.vmin;
  tio.c_cc[VTIME] = settings.vtime;
  if (cfsetispeed(&tio, settings.speed) != 0 || cfsetospeed(&tio, settings.speed) != 0) return -1;
  // Drops bytes received under the old settings, also when only the read timing is switched. With
  // tcsetattr last, a failure up to here leaves the port's settings as they were.
  if (tcflush(fd, TCIFLUSH) != 0) return -1;
  return tcsetattr(fd, TCSANOW, &tio);
}

int OpenSerialDevice(const char* device) { return open(BoardPath(device).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }

int OpenSerialPort(const char* device, const SerialSettings& settings) {
  int fd = OpenSerialDevice(device);
  if (fd < 0) return -1;
  if (settings.dropDtrRts) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);  // a pseudo-terminal has no modem lines; that is not an error
  }
  if (ConfigureSerialPort(fd, settings) != 0) {
    // close() may overwrite errno, and the caller needs the reason the set-up failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int SerialBytesWaiting(int fd) {
  int waiting = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  return waiting;
}

int SerialWaitInput(int fd, int64_t timeoutMs) {
  int waiting = SerialBytesWaiting(fd);
  if (waiting > 0 || timeoutMs <= 0) return waiting;
  // Taken before the poll, so the sleep below covers only the rest: if a 100 ms wait wakes without
  // bytes after 30 ms, about 70 ms are slept.
  const int64_t deadline = BoardNowMs() + timeoutMs;
  int ready = fd >= 0 ? BoardPollFd(fd, POLLIN, timeoutMs) : -1;
  if (ready == 0) return 0;  // the whole wait passed without input
  if (ready > 0) {
    waiting = SerialBytesWaiting(fd);
    if (waiting > 0) return waiting;
  }
  // Ready without bytes (a hung-up line) or no descriptor: sleep out the wait instead of spinning.
  BoardSleepMs(deadline - BoardNowMs());
  return SerialBytesWaiting(fd);
}

int SerialReadAvailable(int fd, void* data, size_t capacity) {
  size_t waiting = static_cast<size_t>(SerialBytesWaiting(fd));
  if (waiting == 0 || capacity == 0) return 0;
  ssize_t done;
  do {
    // Asks for no more than the driver holds, so VMIN cannot make it wait: with 10 bytes waiting
    // and a capacity of 4 it takes 4 and leaves 6.
    done = read(fd, data, waiting < capacity ? waiting : capacity);
  } while (done < 0 && errno == EINTR);
  return done < 0 ? -1 : static_cast<int>(done);
}

bool SerialWriteAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (fd < 0) return false;
    ssize_t done = write(fd, p, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      short revents = 0;
      // The stall time starts anew at each EAGAIN, so a long write that keeps progressing may take
      // longer in total. A wake without POLLOUT, such as a hang-up, ends the write.
      if (BoardPollFd(fd, POLLOUT, kSerialWriteStallMs, &revents) <= 0 || (revents & POLLOUT) == 0) return false;
      continue;
    }
    p += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

bool SerialDiscardInput(int fd) { return fd >= 0 && tcflush(fd, TCIFLUSH) == 0; }

static_assert(kModemLineDtr == TIOCM_DTR && kModemLineRts == TIOCM_RTS, "the lines carry the kernel's bits");

bool SerialSetModemLines(int fd, int lines, bool on) {
  if (fd < 0) return false;
  // Sets or clears only the bits given; the other lines keep their state.
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0) return true;
  ModemLineListener listener = InstalledModemLines();
  char name[256];
  if (listener == nullptr || ttyname_r(fd, name, sizeof name) != 0) return false;
  return listener(name, lines, on);
}
