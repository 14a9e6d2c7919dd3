// The far end of a simulated serial line: the pseudo-terminal, the thread of the device on it, its board-root link and the record of what it received.
#include "sim/pty_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/board_clock.h"
#include "platform/thread_name.h"
#include "sim/board_wait.h"

namespace {

// A slot is 31 characters and the terminating NUL, so the ring takes 8192 x 32 = 262144 bytes.
constexpr size_t kSlot = PtyLine::kTextMax + 1;

// Opens a pseudo-terminal pair in raw mode at 115200 baud, both ends close-on-exec, the master
// non-blocking. False (nothing left open) on failure.
bool OpenPty(int* masterOut, int* slaveOut, std::string* device) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  char name[128];
  if (ttyname_r(slave, name, sizeof name) != 0) {
    close(master);
    close(slave);
    return false;
  }
  termios tio{};
  if (tcgetattr(slave, &tio) == 0) {
    // Raw mode turns off echo, line assembly and newline translation. With echo on, the replies a
    // device writes would come back to it as if the controller had sent them.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(slave, TCSANOW, &tio);
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  *masterOut = master;
  *slaveOut = slave;
  *device = name;
  return true;
}

}  // namespace

PtyLine::PtyLine(const char* name) : name_(name), ring_(new char[kKept * kSlot]()) {}

PtyLine::~PtyLine() { Stop(); }

bool PtyLine::Start() {
  std::lock_guard<std::mutex> life(lifeMutex_);
  if (thread_.joinable()) return false;
  std::string device;
  if (!OpenPty(&masterFd_, &slaveFd_, &device)) return false;
  // lifeMutex_ is held across this call, so an OnStart must not call Start or Stop.
  OnStart();
  {
    std::lock_guard<std::mutex> lock(pathMutex_);
    devicePath_ = device;
  }
  stop_ = false;
  thread_ = std::thread([this, fd = masterFd_] {
    NameThisThread((std::string("sim-") + name_).c_str());
    Serve(fd);
  });
  return true;
}

// Joins before closing: a descriptor closed under a running Serve could be given to another open,
// and the device would talk on that. The join ends only when Serve returns, so Serve has to keep
// looking at Stopping().
void PtyLine::Stop() {
  std::lock_guard<std::mutex> life(lifeMutex_);
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  close(masterFd_);
  close(slaveFd_);
  masterFd_ = slaveFd_ = -1;
  std::lock_guard<std::mutex> lock(pathMutex_);
  devicePath_.clear();
}

std::string PtyLine::DevicePath() const {
  std::lock_guard<std::mutex> lock(pathMutex_);
  return devicePath_;
}

bool PtyLine::LinkInto(const std::string& realLinkPath) {
  std::string device = DevicePath();
  if (device.empty()) return false;
  std::string temporary = realLinkPath + ".new-" + std::to_string(getpid());
  // symlink does not replace an existing name, so a leftover from an earlier try has to go first.
  unlink(temporary.c_str());
  if (symlink(device.c_str(), temporary.c_str()) != 0) return false;
  // rename swaps the link in one step; the temporary name lies in the same directory, because a
  // rename cannot cross file systems.
  if (rename(temporary.c_str(), realLinkPath.c_str()) != 0) {
    int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  return true;
}

void PtyLine::NoteReceived(const std::string& text) {
  std::lock_guard<std::mutex> lock(ringMutex_);
  if (trace_ != nullptr) fprintf(trace_, "%s< %s\n", name_, text.c_str());
  char* slot = ring_.get() + ringNext_ * kSlot;
  size_t n = std::min(text.size(), kTextMax);
  memcpy(slot, text.data(), n);
  slot[n] = '\0';
  ringNext_ = (ringNext_ + 1) % kKept;
  ringHeld_ = std::min(ringHeld_ + 1, kKept);
  ++receivedCount_;
  ringCv_.notify_all();
}

void PtyLine::NoteSent(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(ringMutex_);
  if (trace_ != nullptr) fprintf(trace_, "%s> %s\n", name_, bytes.c_str());
}

std::vector<std::string> PtyLine::Received() {
  std::lock_guard<std::mutex> lock(ringMutex_);
  std::vector<std::string> texts;
  texts.reserve(ringHeld_);
  // With 3 texts held and ringNext_ at 2, first is (2 + 8192 - 3) % 8192 = 8191, and the slots
  // read are 8191, 0 and 1. Adding kKept before the subtraction keeps the unsigned value from
  // wrapping.
  size_t first = (ringNext_ + kKept - ringHeld_) % kKept;
  for (size_t i = 0; i < ringHeld_; ++i) texts.emplace_back(ring_.get() + ((first + i) % kKept) * kSlot);
  return texts;
}

size_t PtyLine::ReceivedCount() {
  std::lock_guard<std::mutex> lock(ringMutex_);
  return receivedCount_;
}

void PtyLine::ClearReceived() {
  std::lock_guard<std::mutex> lock(ringMutex_);
  ringHeld_ = 0;
  receivedCount_ = 0;
}

// done is called with ringMutex_ held, so it reads the ring's fields directly; calling Received()
// or ReceivedCount() from it would lock the mutex twice.
template <typename Done>
bool PtyLine::WaitRing(int timeoutMs, Done done) {
  std::unique_lock<std::mutex> lock(ringMutex_);
  return BoardWaitFor(ringCv_, lock, timeoutMs, done);
}

bool PtyLine::WaitReceived(size_t n, int timeoutMs) {
  return WaitRing(timeoutMs, [&] { return receivedCount_ >= n; });
}

// Texts already in the ring count too, so clear the record first to wait for a new one. A text
// longer than kTextMax never matches, as its stored copy is cut.
bool PtyLine::WaitForCommand(const std::string& text, int timeoutMs) {
  return WaitRing(timeoutMs, [&] {
    size_t first = (ringNext_ + kKept - ringHeld_) % kKept;
    for (size_t i = 0; i < ringHeld_; ++i)
      if (text == ring_.get() + ((first + i) % kKept) * kSlot) return true;
    return false;
  });
}

void PtyLine::SetTrace(FILE* out) {
  std::lock_guard<std::mutex> lock(ringMutex_);
  trace_ = out;
}

bool PtyLine::Tracing() {
  std::lock_guard<std::mutex> lock(ringMutex_);
  return trace_ != nullptr;
}

void WriteToLine(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so done marks where the next one goes on. A poll
    // that merely times out leads to another try.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (BoardPollFd(fd, POLLOUT, 20) < 0) {
      return;
    }
  }
}

ssize_t ReadFromLine(int fd, void* buffer, size_t size, int waitMs) {
  short revents = 0;
  if (BoardPollFd(fd, POLLIN, waitMs, &revents) <= 0) return 0;
  if ((revents & POLLIN) == 0) {
    BoardSleepMs(waitMs);  // nobody holds the line open: do not spin
    return 0;
  }
  ssize_t n = read(fd, buffer, size);
  // End of file and read errors become 0 as well, so a caller cannot tell them from a quiet line.
  return n > 0 ? n : 0;
}
