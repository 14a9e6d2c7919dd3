// Files under /opt/set: their bounded line reader, the range check of the numbers read from them,
// and the one writer that remounts the partition read-write and read-only around every change.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>
#include <type_traits>

// ---- reading ----

// Reads the next line of a settings or table file into line (at most size - 1 characters,
// NUL-terminated). The rest of a longer line is read and dropped, so one line of the file is
// always one line here, whatever bytes it holds. A trailing "\n" and then a trailing "\r" are
// removed. Returns false at the end of the file.
bool ReadSettingsLine(FILE* file, char* line, size_t size);

// Logs at error level that a number read from a file lay outside lo..hi and which value is used
// instead: "<file> line <n>: <what> <value> out of range <lo>..<hi>, <used> used" (without the
// line number when line is 0).
void LogValueOutOfRange(const char* file, int line, const char* what, long long value, long long lo, long long hi,
                        long long used);
void LogValueOutOfRange(const char* file, int line, const char* what, double value, double lo, double hi,
                        double used);

// A number read from a file, limited to lo..hi: a value outside (a NaN counts as below) becomes
// the nearer bound and the log says so.
template <typename T>
T ClampFileValue(T value, T lo, T hi, const char* file, int line, const char* what) {
  if (value >= lo && value <= hi) return value;
  T used = value > hi ? hi : lo;
  using Shown = std::conditional_t<std::is_integral_v<T>, long long, double>;
  LogValueOutOfRange(file, line, what, static_cast<Shown>(value), static_cast<Shown>(lo), static_cast<Shown>(hi),
                     static_cast<Shown>(used));
  return used;
}

// ---- writing ----

// Where a failed read-write remount is reported: always in the system log at error level, for
// some files also on standard error.
enum class RwFailure { Log, LogAndStderr };

constexpr mode_t kSettingsFileMode = 0644;

// Runs change() while /opt/set is writable: takes the lock that every change of the partition
// holds, remounts it read-write ("can't mount rw /opt/set/ error %d", and change() is not run,
// when that fails), runs change() and remounts it read-only ("can't mount ro /opt/set/ error %d"
// on failure). Because every remount goes through here, the partition never turns read-only in
// the middle of another thread's change. Returns false when the partition could not be made
// writable. *lastStatus (when given) receives the exit status of the last remount run.
bool WithSettingsWritable(RwFailure report, const std::function<void()>& change, int* lastStatus = nullptr);

// The name of the writer's temporary file: the name of the file it replaces, this suffix and six
// letters or digits that mkstemp picks.
constexpr const char kSettingsTemporarySuffix[] = ".tmp";

// Replaces the file at realPath (a path already under the board root) with data: the bytes go to
// a temporary file in the same directory (named as above), are flushed to disk, and the temporary file is renamed
// over the old one, so a power cut leaves either the old or the new complete file. Returns false
// (errno set, nothing replaced) on failure.
bool ReplaceFileSafely(const std::string& realPath, const char* data, size_t size, mode_t mode);

// Writes one whole settings file at its absolute board path (e.g. "/opt/set/setup.txt") inside
// WithSettingsWritable. Returns true when the new file is in place.
bool WriteSettingsFile(const char* absolutePath, const char* data, size_t size, mode_t mode = kSettingsFileMode,
                       RwFailure report = RwFailure::Log);

// Removes one settings file at its absolute board path inside WithSettingsWritable, and makes
// the removal durable. A file that is already gone is not an error. Returns true when the file
// no longer exists.
bool RemoveSettingsFile(const char* absolutePath, RwFailure report = RwFailure::LogAndStderr);

// True when a file name is one the writer gives its temporary files: "<name>.tmp" and six letters
// or digits, with a non-empty <name>.
bool IsSettingsTemporaryName(const char* name);

// Removes the temporary files that a write cut short (by a power cut or a killed process
// between the temporary file's creation and its rename) left in /opt/set, and nothing else:
// only regular files whose names the writer gives (above), directly in /opt/set. Runs inside
// WithSettingsWritable only when there is something to remove, and logs each removal. Returns
// how many files were removed.
int RemoveInterruptedWrites();

// Writes all of data to a file descriptor, resuming after interruptions and short writes. False
// (errno set) on an error.
bool WriteFileBytes(int fd, const char* data, size_t size);

// Flushes a directory's entries (a rename, creation or removal in it) to disk.
void SyncDirectoryOf(const std::string& realPath);
