// The console's line reader: poll() on the input and on a pipe that Stop() writes to.
#include "console_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/line_splitter.h"
#include "platform/thread_name.h"

ConsoleReader::~ConsoleReader() { Stop(); }

bool ConsoleReader::Start(int fd, OnLine onLine) {
  if (thread_.joinable()) return true;
  if (pipe2(wake_, O_CLOEXEC) != 0) return false;
  onLine_ = std::move(onLine);
  thread_ = std::thread([this, fd] { Run(fd); });
  return true;
}

void ConsoleReader::Stop() {
  if (!thread_.joinable()) return;
  char byte = 1;
  while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void ConsoleReader::Run(int fd) {
  NameThisThread("sim-stdin");
  const std::function<void(const char*)> deliver = [this](const char* text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) onLine_(line);
  };
  LineSplitter lines(kLineMax + 1, deliver);
  char buffer[512];
  // After the input has ended the thread waits for Stop() alone: it stays until the program
  // ends it, also when the program ends at once without stopping anything.
  bool open = true;
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {open ? fd : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      lines.Finish();  // the last line may lack its line end
      open = false;
      continue;
    }
    lines.Feed(buffer, static_cast<size_t>(n));
  }
}
