// Names of the program's threads, as top -H, ps -L and /proc/PID/task/*/comm show them.
#include "platform/thread_name.h"

#include <cstdio>
#include <pthread.h>

void NameThisThread(const char* name) {
  char cut[16];  // the kernel keeps 15 characters and the end
  snprintf(cut, sizeof cut, "%s", name);
  pthread_setname_np(pthread_self(), cut);
}
