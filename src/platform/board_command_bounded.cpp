// Runs a board command with a bound on its run time, handing its output to the caller line by line.
#include "platform/board_command_bounded.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/board_clock.h"
#include "platform/line_splitter.h"
#include "platform/log.h"

namespace {

// Output and child are looked at in slices of this length, so that abandon() is seen promptly.
constexpr int64_t kSliceMs = 100;
// Time the group has to end after SIGTERM before it is killed.
constexpr int64_t kGraceMs = 500;

int ExitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
}

// Only async-signal-safe calls between fork and exec: the parent may hold any lock.
[[noreturn]] void RunChild(int outFd, const char* text) {
  setpgid(0, 0);
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, STDIN_FILENO);
  dup2(outFd, STDOUT_FILENO);
  // The controller's own descriptors (serial ports, sockets) stay out of the command.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);  // a kernel older than close_range
  }
  execl("/bin/sh", "sh", "-c", text, static_cast<char*>(nullptr));
  _exit(127);
}

bool Abandoned(const std::function<bool()>& abandon) { return abandon && abandon(); }

// Waits, within the deadline, for the child to end, and leaves it unreaped (a zombie keeps its
// process group's number from being reused, so that the group can still be signalled safely).
bool WaitChild(pid_t pid, int64_t deadlineMs, const std::function<bool()>& abandon) {
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  for (;;) {
    siginfo_t info{};
    int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((r == 0 && info.si_pid == pid) || (r < 0 && errno != EINTR)) {
      ended = true;
      break;
    }
    int64_t left = deadlineMs - BoardNowMs();
    if (left <= 0 || Abandoned(abandon)) break;
    int64_t slice = left < kSliceMs ? left : kSliceMs;
    if (pidFd >= 0) {
      BoardPollFd(pidFd, POLLIN, slice);
    } else {
      BoardSleepMs(slice < 20 ? slice : 20);
    }
  }
  if (pidFd >= 0) close(pidFd);
  return ended;
}

// Collects the child and gives its status.
int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitStatus(status);
}

// Ends the command's whole group: politely, then for certain.
int StopGroup(pid_t pid) {
  kill(-pid, SIGTERM);
  WaitChild(pid, BoardNowMs() + kGraceMs, nullptr);
  kill(-pid, SIGKILL);
  return Reap(pid);
}

}  // namespace

BoundedRun RunBoardCommandBounded(BoardCommand command, int64_t limitMs, size_t lineSize,
                                  const std::function<void(const char* line)>& onLine,
                                  const std::function<bool()>& abandon) {
  BoundedRun run;
  const char* text = BoardCommandText(command);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) RunChild(fds[1], text);
  close(fds[1]);
  setpgid(pid, pid);  // also from here, so that the group exists before any signal is sent

  const int64_t deadline = BoardNowMs() + limitMs;
  LineSplitter lines(lineSize, onLine);
  bool open = true;
  while (open) {
    int64_t left = deadline - BoardNowMs();
    if (left <= 0 || Abandoned(abandon)) break;
    short revents = 0;
    int ready = BoardPollFd(fds[0], POLLIN, left < kSliceMs ? left : kSliceMs, &revents);
    if (ready < 0) break;
    if (ready == 0) continue;
    char buffer[512];
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      lines.Feed(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      open = false;
    }
  }
  close(fds[0]);
  lines.Finish();

  if (!open && WaitChild(pid, deadline, abandon)) {
    // A daemon the command started (the network restart's DHCP client) leaves the group and
    // goes on: only a command that outlives its bound is stopped with its group.
    run.status = Reap(pid);
    return run;
  }
  run.timedOut = true;
  run.status = StopGroup(pid);
  if (Abandoned(abandon))
    LogError("board command \"%s\" stopped: its caller gave it up", text);
  else
    LogError("board command \"%s\" stopped: still running after %lld ms", text, static_cast<long long>(limitMs));
  return run;
}
