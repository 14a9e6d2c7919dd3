// Names of the program's threads, as top -H, ps -L and /proc/PID/task/*/comm show them.
#pragma once

// Names the calling thread (a thread names itself: naming another one would write through
// /proc); names longer than the kernel's 15 characters are cut. A failure changes nothing but
// the name shown.
void NameThisThread(const char* name);
