// Names of the program's threads, as top -H, ps -L and /proc/PID/task/*/comm show them.
#include "platform/thread_name.h"

#include <cstdio>

void NameThread(pthread_t thread, const char* name) {
  char cut[16];  // the kernel keeps 15 characters and the end
  snprintf(cut, sizeof cut, "%s", name);
  pthread_setname_np(thread, cut);
}

void NameThisThread(const char* name) { NameThread(pthread_self(), name); }
