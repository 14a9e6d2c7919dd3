// Runs a board command with a bound on its run time, handing its output to the caller line by line.
#include "platform/board_command_bounded.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

// Starts the shell on the command's text in a process group of its own, its input /dev/null,
// its output outFd, and none of the controller's own descriptors (serial ports, sockets).
// posix_spawn rather than fork: the child does not copy the controller's page tables (its
// frames and buffers), which made each probe cost milliseconds. The command gets the default
// action of SIGINT and SIGQUIT, as from a shell. Returns the child, or -1.
pid_t SpawnCommand(int outFd, const char* text) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(text), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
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
  pid_t pid = SpawnCommand(fds[1], text);  // its group exists once it returns
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return run;
  }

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
