// Names of the program's threads, as top -H, ps -L and /proc/PID/task/*/comm show them.
#pragma once

#include <pthread.h>

// Names a thread; names longer than the kernel's 15 characters are cut. A failure changes
// nothing but the name shown.
void NameThread(pthread_t thread, const char* name);
// Names the calling thread.
void NameThisThread(const char* name);
