// The stop of the controller by SIGTERM or SIGINT (a service stop, Ctrl-C): the signal asks for
// the normal shutdown, and a shutdown that hangs ends the process anyway.
#pragma once

#include <cstdint>

struct Works;

// How long a stop may take, in board time from the signal to the end of the shutdown, before
// the process ends without it.
constexpr int64_t kStopBoundMs = 10000;

// Exit status of a process whose stop did not end within the bound.
constexpr int kStopHungExitStatus = 1;

// For one run of the controller, from before its first thread is started: SIGTERM and SIGINT
// clear works->running, so that the controller closes as when any part of it ends the run
// (closing message, joins); if the run has not ended kStopBoundMs after the signal, the process
// ends at once with kStopHungExitStatus. The handler only passes the signal on to a watcher
// thread of this module, which does the rest.
void StartStopWatch(Works* w);

// After the joins of the run: the watcher ends and the two signals have their default action
// again.
void EndStopWatch();
