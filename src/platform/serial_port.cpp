// termios set-up of the serial links (amplifier, EXT IO, USB CAT, FT-817), raw 8-bit, no parity.
#include "platform/serial_port.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/board_root.h"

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
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
