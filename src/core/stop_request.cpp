// The stop of the controller by SIGTERM or SIGINT: the signal asks for the normal shutdown, and a
// shutdown that hangs ends the process anyway.
#include "core/stop_request.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/thread_name.h"

namespace {

// The handler writes the signal's number into this pipe and does nothing else (little is safe
// in a handler); the watcher reads it. Made once, kept for the process; both ends non-blocking.
int g_pipe[2] = {-1, -1};
// Written by EndStopWatch: the run is over.
constexpr unsigned char kRunOver = 0;

pthread_t g_watcher;
bool g_watching = false;

void OnStopSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t written = write(g_pipe[1], &byte, 1);
  (void)written;  // a full pipe already holds a request
  errno = saved;
}

// The next byte of the pipe, waiting without end (timeoutMs < 0, no clock involved) or up to
// timeoutMs of board time; -1 when none came.
int NextByte(int64_t timeoutMs) {
  if (timeoutMs < 0) {
    pollfd p{g_pipe[0], POLLIN, 0};
    if (poll(&p, 1, -1) <= 0) return -1;
  } else if (BoardPollFd(g_pipe[0], POLLIN, timeoutMs) <= 0) {
    return -1;
  }
  unsigned char byte;
  return read(g_pipe[0], &byte, 1) == 1 ? byte : -1;
}

void* StopWatcher(void* arg) {
  NameThisThread("stop-watch");
  auto* w = static_cast<Works*>(arg);
  int sig;
  do {
    sig = NextByte(-1);
    if (sig == kRunOver) return nullptr;
  } while (sig < 0);

  LogProgress("Stop requested by signal %d (%s)\n", sig, strsignal(sig));
  LogInfo("Stop requested by signal %d", sig);
  w->running = 0;
  // The shutdown now runs on the controller's main thread; a further signal changes nothing.
  int64_t deadline = BoardNowMs() + kStopBoundMs;
  for (int64_t left = kStopBoundMs; left > 0; left = deadline - BoardNowMs()) {
    if (NextByte(left) == kRunOver) return nullptr;
  }
  LogProgress("The stop did not end within %lld s: exit\n", static_cast<long long>(kStopBoundMs / 1000));
  LogError("The stop did not end within %lld s: exit", static_cast<long long>(kStopBoundMs / 1000));
  _exit(kStopHungExitStatus);
}

}  // namespace

void StartStopWatch(Works* w) {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogError("no stop on SIGTERM and SIGINT: pipe failed error %d (%s)", errno, strerror(errno));
    return;
  }
  // A request left over from an earlier run (a signal after its end) is not this run's.
  unsigned char byte;
  while (read(g_pipe[0], &byte, 1) == 1) {
  }
  // The handler may run on any thread; the calls it interrupts are restarted, and the board
  // layer's waits go on after an interruption.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  int err = pthread_create(&g_watcher, nullptr, StopWatcher, w);
  if (err != 0) {
    LogError("no stop on SIGTERM and SIGINT: pthread_create failed error %d", err);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    return;
  }
  g_watching = true;
}

void EndStopWatch() {
  if (!g_watching) return;
  unsigned char over = kRunOver;
  ssize_t written = write(g_pipe[1], &over, 1);
  (void)written;
  pthread_join(g_watcher, nullptr);
  g_watching = false;
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
}
