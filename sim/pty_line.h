// The far end of a simulated serial line: the pseudo-terminal, the thread of the device on it, its board-root link and the record of what it received.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <sys/types.h>
#include <vector>

// The base of the simulated devices. A device derives from it and writes Serve, the body of its
// thread, which talks on the master end of a pseudo-terminal pair. The controller opens the other
// end, DevicePath(), usually through a board-root link made by LinkInto, exactly as it opens a
// real serial line. All public methods may be called from any thread.
class PtyLine {
 public:
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // Opens a pseudo-terminal pair in raw mode at 115200 baud (both ends close-on-exec, the master
  // non-blocking) and starts the device's thread. False when already running or when no
  // pseudo-terminal can be opened.
  bool Start();
  // Ends the device's thread (within one of its poll periods) and closes the pseudo-terminal.
  // A stopped device can be started again, on a new line.
  void Stop();
  // The device end the controller opens (e.g. /dev/pts/7); "" while not running.
  std::string DevicePath() const;
  // Makes realLinkPath a symbolic link to DevicePath(). The new link is renamed over an old
  // one, so the path never goes missing and a stale link is replaced. False while not running.
  bool LinkInto(const std::string& realLinkPath);

  // The commands the device received, oldest first, as its Serve reported them. The record is
  // a fixed ring: it keeps the latest kKept texts of at most kTextMax characters each (longer
  // ones are cut) and never grows. ReceivedCount() counts every command since the start or the
  // last ClearReceived().
  std::vector<std::string> Received();
  size_t ReceivedCount();
  void ClearReceived();
  // Waits (in board time) until at least n commands have been received; true once they have.
  bool WaitReceived(size_t n, int timeoutMs);
  // Waits (in board time) until the ring holds this command text; true once it does.
  bool WaitForCommand(const std::string& text, int timeoutMs);

  // Writes every command received ("amp< ST;") and, for devices that trace them, every reply
  // sent ("amp> 4DST...;") to out; nullptr stops the trace.
  void SetTrace(FILE* out);
  bool Tracing();

  static constexpr size_t kKept = 8192;
  static constexpr size_t kTextMax = 31;

 protected:
  // name starts the trace lines ("amp" gives "amp< ST;").
  explicit PtyLine(const char* name);
  // A device's destructor calls Stop() first, so that its thread never outlives its members.
  virtual ~PtyLine();

  // Runs once the pseudo-terminal is open, before the thread starts (without any lock held).
  virtual void OnStart() {}
  // The device's thread: talks on fd (the master end, non-blocking) until Stopping().
  virtual void Serve(int fd) = 0;
  bool Stopping() const { return stop_.load(); }

  // Serve reports each command it takes: into the ring, the count and the trace.
  void NoteReceived(const std::string& text);
  // A device that traces its replies reports each one as it goes on the line.
  void NoteSent(const std::string& bytes);

 private:
  template <typename Done>
  bool WaitRing(int timeoutMs, Done done);  // with ringMutex_ held through lock

  const char* const name_;
  std::mutex lifeMutex_;  // serialises Start and Stop
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int masterFd_ = -1;
  int slaveFd_ = -1;  // kept open so that the line survives the controller closing and reopening it

  mutable std::mutex pathMutex_;
  std::string devicePath_;

  std::mutex ringMutex_;  // the ring, the count and the trace
  std::condition_variable ringCv_;
  std::unique_ptr<char[]> ring_;  // kKept slots of kTextMax + 1 characters, allocated once
  size_t ringNext_ = 0;           // slot of the next text
  size_t ringHeld_ = 0;           // texts in the ring (at most kKept)
  size_t receivedCount_ = 0;
  FILE* trace_ = nullptr;
};

// Writes all the bytes to a device's master end, waiting for room (in board time) while the
// line is full; gives up when the line fails.
void WriteToLine(int fd, const std::string& bytes);

// Waits up to waitMs (board time) for bytes from the controller's end and reads what came, at
// most size; 0 when nothing came. A line that nobody holds open is waited on, not spun on.
ssize_t ReadFromLine(int fd, void* buffer, size_t size, int waitMs);
