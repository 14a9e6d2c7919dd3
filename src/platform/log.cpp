// Diagnostics: the system log (information and error levels) and free-form progress lines on standard error.
#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace {

std::atomic<bool> g_mirror{false};

void LogAt(int priority, const char* tag, const char* fmt, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, fmt, args);
  syslog(priority, "%s", line);
  if (g_mirror.load(std::memory_order_relaxed)) {
    // One fprintf per line, so that lines of different threads never interleave.
    fprintf(stderr, "[%s] %s\n", tag, line);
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
  if (!g_mirror.load(std::memory_order_relaxed)) fprintf(stderr, "%s\n", line);
}

void LogProgress(const char* fmt, ...) {
  char line[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  fputs(line, stderr);
}
