// A set of sockets one thread waits on at once (a listener and its connections), on the board clock.
#pragma once

#include <cstdint>

// What one wait found for one socket, by the id it was added with.
struct NetReady {
  uint32_t id = 0;
  bool readable = false;  // input waits (or the end of the connection)
  bool hungUp = false;  // an error or the peer's hang-up
};

// A new empty set; -1 (errno set) when the system gives none.
int NetWatchOpen();
// Adds a socket, watched for input or (forWrite) for room to write; false (errno set) on failure.
bool NetWatchAdd(int watch, int fd, uint32_t id, bool forWrite);
// Watches a socket of the set for input or for room to write from now on.
void NetWatchChange(int watch, int fd, uint32_t id, bool forWrite);
void NetWatchRemove(int watch, int fd);
// Waits up to timeoutMs of board time until a socket of the set is ready; the ready ones (at most
// max) go to ready. Returns their number, 0 when none within the time, -1 on failure.
int NetWatchWait(int watch, int64_t timeoutMs, NetReady* ready, int max);
void NetWatchClose(int watch);
