// Files under /opt/set: their bounded line reader, the range check of the numbers read from them,
// and the one writer that remounts the partition read-write and read-only around every change.
#include "platform/settings_file.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/log.h"

namespace {

// Held from the read-write remount of /opt/set to its read-only remount.
std::mutex g_settingsWrite;

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A failed command that could not even start reports errno; one that ran reports its status.
int FailureCode(int status) { return status == -1 ? errno : status; }

}  // namespace

bool ReadSettingsLine(FILE* file, char* line, size_t size) {
  size_t kept = 0;
  int c = getc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getc(file)) {
    if (kept + 1 < size) line[kept++] = static_cast<char>(c);  // the rest of an over-long line is dropped
  }
  if (size == 0) return true;
  line[kept] = '\0';
  // The line ends at its first NUL byte; carriage returns before its end are line-end characters
  // of other systems, never part of a value (a value that kept one would lose it at the next save),
  // also where an over-long line was cut.
  kept = strlen(line);
  while (kept > 0 && line[kept - 1] == '\r') line[--kept] = '\0';
  return true;
}

void LogValueOutOfRange(const char* file, int line, const char* what, long long value, long long lo, long long hi,
                        long long used) {
  if (line > 0) {
    LogError("%s line %d: %s %lld out of range %lld..%lld, %lld used", file, line, what, value, lo, hi, used);
  } else {
    LogError("%s: %s %lld out of range %lld..%lld, %lld used", file, what, value, lo, hi, used);
  }
}

void LogValueOutOfRange(const char* file, int line, const char* what, double value, double lo, double hi,
                        double used) {
  if (line > 0) {
    LogError("%s line %d: %s %g out of range %g..%g, %g used", file, line, what, value, lo, hi, used);
  } else {
    LogError("%s: %s %g out of range %g..%g, %g used", file, what, value, lo, hi, used);
  }
}

bool WithSettingsWritable(RwFailure report, const std::function<void()>& change, int* lastStatus) {
  std::lock_guard<std::mutex> lock(g_settingsWrite);
  int status = RunBoardCommand(BoardCommand::RemountSettingsRw);
  if (lastStatus != nullptr) *lastStatus = status;
  if (status != 0) {
    int code = FailureCode(status);
    LogError("can't mount rw /opt/set/ error %d", code);
    if (report == RwFailure::LogAndStderr) LogProgress("can't mount rw /opt/set/ error %d\n", code);
    return false;
  }
  change();
  int saved = errno;
  // Read-only again even after a failed change: the partition is writable only during a change.
  status = RunBoardCommand(BoardCommand::RemountSettingsRo);
  if (lastStatus != nullptr) *lastStatus = status;
  if (status != 0) LogError("can't mount ro /opt/set/ error %d", FailureCode(status));
  errno = saved;
  return true;
}

bool WriteFileBytes(int fd, const char* data, size_t size) {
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

void SyncDirectoryOf(const std::string& realPath) {
  int dir = open(DirectoryOf(realPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

bool ReplaceFileSafely(const std::string& realPath, const char* data, size_t size, mode_t mode) {
  std::string tmp = realPath + kSettingsTemporarySuffix + "XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteFileBytes(fd, data, size) && fsync(fd) == 0;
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
  SyncDirectoryOf(realPath);  // makes the rename itself durable
  return true;
}

bool WriteSettingsFile(const char* absolutePath, const char* data, size_t size, mode_t mode, RwFailure report) {
  bool written = false;
  WithSettingsWritable(report, [&] {
    written = ReplaceFileSafely(BoardPath(absolutePath), data, size, mode);
    if (!written) LogError("can't write %s error %d (%s)", absolutePath, errno, strerror(errno));
  });
  return written;
}

bool RemoveSettingsFile(const char* absolutePath, RwFailure report) {
  bool removed = false;
  WithSettingsWritable(report, [&] {
    std::string path = BoardPath(absolutePath);
    removed = unlink(path.c_str()) == 0;
    if (removed) {
      SyncDirectoryOf(path);
    } else {
      removed = errno == ENOENT;
    }
  });
  return removed;
}

bool IsSettingsTemporaryName(const char* name) {
  constexpr size_t kSuffix = sizeof kSettingsTemporarySuffix - 1;
  constexpr size_t kRandom = 6;  // the six X of mkstemp's pattern
  size_t length = strlen(name);
  if (length < 1 + kSuffix + kRandom) return false;
  const char* tail = name + length - kRandom;
  if (strncmp(tail - kSuffix, kSettingsTemporarySuffix, kSuffix) != 0) return false;
  for (size_t i = 0; i < kRandom; ++i) {
    char c = tail[i];
    bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) return false;
  }
  return true;
}

int RemoveInterruptedWrites() {
  std::string dir = BoardPath("/opt/set");
  std::vector<std::string> leftovers;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      if (!IsSettingsTemporaryName(entry->d_name)) continue;
      struct stat st;
      std::string path = dir + "/" + entry->d_name;
      // lstat: a link or a folder of that name is not the writer's and stays.
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) leftovers.push_back(entry->d_name);
    }
    closedir(d);
  }
  if (leftovers.empty()) return 0;
  int removed = 0;
  WithSettingsWritable(RwFailure::Log, [&] {
    for (const std::string& name : leftovers) {
      std::string path = dir + "/" + name;
      if (unlink(path.c_str()) == 0) {
        ++removed;
        LogInfo("removed /opt/set/%s, left by an interrupted write", name.c_str());
      } else if (errno != ENOENT) {
        LogError("can't remove /opt/set/%s error %d (%s)", name.c_str(), errno, strerror(errno));
      }
    }
    if (removed > 0) SyncDirectoryOf(dir + "/" + leftovers.front());
  });
  return removed;
}
