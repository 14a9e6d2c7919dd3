// Writes of files under /opt/set: remount read-write, replace the file safely, remount read-only.
#include "platform/settings_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/log.h"

namespace {

std::mutex g_settingsWrite;

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A failed command that could not even start reports errno; one that ran reports its status.
int FailureCode(int status) { return status == -1 ? errno : status; }

}  // namespace

bool ReplaceFileSafely(const std::string& realPath, const char* data, size_t size, mode_t mode) {
  std::string tmp = realPath + ".tmpXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data, size) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(tmp.c_str(), realPath.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  // Make the rename itself durable.
  int dir = open(DirectoryOf(realPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool WriteSettingsFile(const char* absolutePath, const char* data, size_t size, mode_t mode) {
  std::lock_guard<std::mutex> lock(g_settingsWrite);
  int status = RunBoardCommand(BoardCommand::RemountSettingsRw);
  if (status != 0) {
    LogError("can't mount rw /opt/set/ error %d", FailureCode(status));
    return false;
  }
  std::string path = BoardPath(absolutePath);
  bool written = ReplaceFileSafely(path, data, size, mode);
  if (!written) LogError("can't write %s error %d (%s)", absolutePath, errno, strerror(errno));
  // Read-only again even after a failed write: the partition is writable only during a write.
  status = RunBoardCommand(BoardCommand::RemountSettingsRo);
  if (status != 0) LogError("can't mount ro /opt/set/ error %d", FailureCode(status));
  return written;
}

bool RemoveSettingsFile(const char* absolutePath) {
  std::lock_guard<std::mutex> lock(g_settingsWrite);
  int status = RunBoardCommand(BoardCommand::RemountSettingsRw);
  if (status != 0) {
    LogError("can't mount rw /opt/set/ error %d", FailureCode(status));
    LogProgress("can't mount rw /opt/set/ error %d\n", FailureCode(status));
    return false;
  }
  bool removed = unlink(BoardPath(absolutePath).c_str()) == 0 || errno == ENOENT;
  int saved = errno;
  status = RunBoardCommand(BoardCommand::RemountSettingsRo);
  if (status != 0) LogError("can't mount ro /opt/set/ error %d", FailureCode(status));
  errno = saved;
  return removed;
}
