// A set of sockets one thread waits on at once: epoll, its own descriptor waited on with the board clock.
#include "platform/net_watch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/board_clock.h"

namespace {

// The most sockets one wait reports.
constexpr int kReadyMax = 64;

epoll_event Event(uint32_t id, bool forWrite) {
  epoll_event e{};
  e.events = forWrite ? EPOLLOUT : EPOLLIN;
  e.data.u32 = id;
  return e;
}

}  // namespace

int NetWatchOpen() { return epoll_create1(EPOLL_CLOEXEC); }

bool NetWatchAdd(int watch, int fd, uint32_t id, bool forWrite) {
  epoll_event e = Event(id, forWrite);
  return epoll_ctl(watch, EPOLL_CTL_ADD, fd, &e) == 0;
}

void NetWatchChange(int watch, int fd, uint32_t id, bool forWrite) {
  epoll_event e = Event(id, forWrite);
  epoll_ctl(watch, EPOLL_CTL_MOD, fd, &e);
}

void NetWatchRemove(int watch, int fd) { epoll_ctl(watch, EPOLL_CTL_DEL, fd, nullptr); }

int NetWatchWait(int watch, int64_t timeoutMs, NetReady* ready, int max) {
  // The set's descriptor is readable while any socket in it is ready: one wait on the board
  // clock for them all, then the list without waiting.
  int r = BoardPollFd(watch, POLLIN, timeoutMs);
  if (r <= 0) return r;
  epoll_event events[kReadyMax];
  int n = epoll_wait(watch, events, max < kReadyMax ? max : kReadyMax, 0);
  for (int i = 0; i < n; ++i) {
    ready[i].id = events[i].data.u32;
    ready[i].readable = (events[i].events & EPOLLIN) != 0;
    ready[i].hungUp = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
  }
  return n < 0 ? -1 : n;
}

void NetWatchClose(int watch) {
  if (watch >= 0) close(watch);
}
