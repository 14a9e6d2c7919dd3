// Diagnostics: the system log (information and error levels) and free-form progress lines on standard error.
#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_mirror{false};

// The foot line on a terminal, and whether the last text written ended mid-line (then the foot
// line waits for the line's end before it is drawn again).
std::mutex g_stderrLock;
char g_foot[512];
bool g_midLine = false;

bool StderrIsTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal;
}

// Writes a text of the log to standard error in one call, around the foot line on a terminal.
void ToStderr(const char* text) {
  if (!StderrIsTerminal()) {
    fputs(text, stderr);
    return;
  }
  std::lock_guard<std::mutex> hold(g_stderrLock);
  const bool foot = g_foot[0] != '\0';
  if (foot && !g_midLine) fputs("\r\033[K", stderr);
  fputs(text, stderr);
  size_t n = strlen(text);
  if (n > 0) g_midLine = text[n - 1] != '\n';
  if (foot && !g_midLine) fputs(g_foot, stderr);
  fflush(stderr);
}

void LogAt(int priority, const char* tag, const char* fmt, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, fmt, args);
  syslog(priority, "%s", line);
  if (g_mirror.load(std::memory_order_relaxed)) {
    // One write per line, so that lines of different threads never interleave.
    char whole[1100];
    snprintf(whole, sizeof whole, "[%s] %s\n", tag, line);
    ToStderr(whole);
  }
}

}  // namespace

void LogOpen(bool mirrorToStderr) {
  openlog("vexmor", LOG_PID, LOG_USER);
  g_mirror.store(mirrorToStderr, std::memory_order_relaxed);
}

void LogInfo(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  LogAt(LOG_INFO, "info", fmt, args);
  va_end(args);
}

void LogError(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  LogAt(LOG_ERR, "error", fmt, args);
  va_end(args);
}

void LogErrorAndStderr(const char* fmt, ...) {
  char line[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  LogError("%s", line);
  if (!g_mirror.load(std::memory_order_relaxed)) {
    char whole[1100];
    snprintf(whole, sizeof whole, "%s\n", line);
    ToStderr(whole);
  }
}

void LogProgress(const char* fmt, ...) {
  char line[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  ToStderr(line);
}

void LogToStderr(const char* text) { ToStderr(text); }

bool LogFootLine(const char* text) {
  if (!StderrIsTerminal()) return false;
  std::lock_guard<std::mutex> hold(g_stderrLock);
  snprintf(g_foot, sizeof g_foot, "%s", text);
  size_t n = strlen(g_foot);
  while (n > 0 && g_foot[n - 1] == '\n') g_foot[--n] = '\0';
  if (!g_midLine) {
    fputs("\r\033[K", stderr);
    fputs(g_foot, stderr);
    fflush(stderr);
  }
  return true;
}
