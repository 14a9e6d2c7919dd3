// Writes of files under /opt/set: remount read-write, replace the file safely, remount read-only.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// Replaces the file at realPath (a path already under the board root) with data: the bytes go to
// a temporary file in the same directory, are flushed to disk, and the temporary file is renamed
// over the old one, so a power cut leaves either the old or the new complete file. Returns false
// (errno set, nothing replaced) on failure.
bool ReplaceFileSafely(const std::string& realPath, const char* data, size_t size, mode_t mode);

// Writes one whole settings file at its absolute board path (e.g. "/opt/set/setup.txt").
// Remounts /opt/set read-write ("can't mount rw /opt/set/ error %d" and nothing written on
// failure), replaces the file, and remounts it read-only again ("can't mount ro /opt/set/ error
// %d" on failure). Writers are serialised, so the partition goes read-only only after the last
// of several concurrent writes. Returns true when the new file is in place.
bool WriteSettingsFile(const char* absolutePath, const char* data, size_t size, mode_t mode = 0644);

// Removes one settings file at its absolute board path, between the same two remounts. A file
// that is already gone is not an error. Returns true when the file no longer exists.
bool RemoveSettingsFile(const char* absolutePath);
