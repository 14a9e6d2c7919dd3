// Diagnostics: the system log (information and error levels) and free-form progress lines on standard error.
#pragma once

// Opens the system log under the program's name. With mirrorToStderr every system-log line is
// also written to standard error, as the simulated board does.
void LogOpen(bool mirrorToStderr);

// System log at information level.
void LogInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// System log at error level.
void LogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// System log at error level and the same line on standard error (once: where the system log is
// mirrored there, the mirror writes it).
void LogErrorAndStderr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A progress line on standard error, written exactly as given (the caller supplies any line feed).
void LogProgress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A line kept at the foot of standard error when it is a terminal (the simulated board's status
// line): drawn in place, cleared before every text the log writes there and drawn again after a
// complete line. False, and nothing kept, when standard error is no terminal: the caller then
// prints the line as a line of its own.
bool LogFootLine(const char* text);
// Writes a text of any length to standard error as the log does, around the foot line.
void LogToStderr(const char* text);
