// Fuzz target: the answer a USB serial port gives to the CAT link's "DT;" question, read by the port search on a pseudo-terminal that stands for /dev/ttyUSB0, and what of it the search leaves for the CAT thread.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "fuzz_board.h"
#include "platform/board_clock.h"
#include "platform/board_root.h"
#include "platform/serial_port.h"
#include "transceiver/cat_link.h"

namespace {

// The longest answer tried: the identity and its rest, far below the terminal's input queue.
constexpr size_t kAnswerMax = 256;
// Rounds of waiting for the terminal to pass the answer on to the port's side.
constexpr int kDeliveryRounds = 1000000;

int g_master = -1;
int g_slave = -1;  // held open, so that the terminal lives on between the search's opens
const uint8_t* g_answer = nullptr;
size_t g_answerSize = 0;
bool g_asked = false;

// What the port has to read now.
int Waiting() {
  int n = 0;
  return ioctl(g_slave, FIONREAD, &n) == 0 ? n : -1;
}

void DrainMaster() {
  char bytes[256];
  while (read(g_master, bytes, sizeof bytes) > 0) {
  }
}

// The far end of the port: the search drops DTR and RTS once it has sent "DT;", right before it
// reads, and the transceiver's answer is there then, whole (the port's settings, made before,
// would have thrown away an answer that came earlier).
bool AnswerWhenAsked(const char*, int lines, bool on) {
  if (on || lines != (kModemLineDtr | kModemLineRts) || g_asked) return true;
  g_asked = true;
  if (g_answerSize > 0 && write(g_master, g_answer, g_answerSize) != static_cast<ssize_t>(g_answerSize))
    FuzzFail("answer not written: %s", strerror(errno));
  // The terminal hands the bytes to the port's side on its own time.
  for (int round = 0; Waiting() < static_cast<int>(g_answerSize); ++round) {
    if (round == kDeliveryRounds) FuzzFail("answer of %zu bytes did not reach the port", g_answerSize);
    sched_yield();
  }
  return true;
}

// Once per process: the pseudo-terminal, /dev/ttyUSB0 of the board root leading to it, and the
// far end listening to the modem lines.
void MakePort() {
  if (g_master >= 0) return;
  g_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (g_master < 0 || grantpt(g_master) != 0 || unlockpt(g_master) != 0) FuzzFail("no pseudo-terminal");
  const char* name = ptsname(g_master);
  if (name == nullptr) FuzzFail("no pseudo-terminal name");
  g_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_slave < 0) FuzzFail("cannot open %s", name);
  mkdir(BoardPath("/dev").c_str(), 0755);
  if (symlink(name, BoardPath("/dev/ttyUSB0").c_str()) != 0) FuzzFail("cannot link /dev/ttyUSB0");
  SetModemLineListener(AnswerWhenAsked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kAnswerMax) return 0;
  FuzzBoardInit();
  // The search's waits for characters take no time: the answer is all there before it reads.
  SetBoardClockStepping(true);
  MakePort();
  DrainMaster();
  g_answer = data;
  g_answerSize = size;
  g_asked = false;
  FuzzWorks w;

  int result = VerifyCAT(w.get());

  if (!g_asked) FuzzFail("the port was never asked");
  const bool identified = size >= 5 && memcmp(data, kCatIdentity, 5) == 0;
  if ((result == 0) != identified) FuzzFail("search result %d for an answer %s", result, identified ? "naming the transceiver" : "of another");
  // What the CAT thread still gets: after the identity, everything behind its ';'; after any
  // other answer, all but the five characters read.
  size_t left = size - (size < 5 ? size : 5);
  if (identified) {
    const void* end = memchr(data + 5, ';', size - 5);
    left = end == nullptr ? 0 : size - static_cast<size_t>(static_cast<const uint8_t*>(end) - data) - 1;
    if (w->catFD.load() <= 0) FuzzFail("the port found is not kept open");
  } else if (w->catFD.load() != 0) {
    FuzzFail("a port kept open without the identity");
  }
  if (Waiting() != static_cast<int>(left)) FuzzFail("%d bytes left for the CAT thread, %zu expected", Waiting(), left);

  int fd = w->catFD.exchange(0);
  if (fd > 0) close(fd);
  tcflush(g_slave, TCIFLUSH);
  DrainMaster();
  return 0;
}
