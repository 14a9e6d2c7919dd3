// The start-up splash countdown thread and the fixed start-up waits.
#pragma once

struct Works;

// Scale of the fixed start-up waits: 1 keeps the real timing; the simulated board's tests
// shorten them. Set once before the controller starts.
void SetStartupWaitScale(double scale);
double StartupWaitScale();

// Sleeps ms milliseconds of start-up time (scaled).
void StartupSleepMs(int ms);

// The splash countdown: "Loading ...%2d" once a second from waitNEB while startInitThread is set;
// posts 0xB5 to the power micro-controller when the count shows 5.
void* LoadThread(void* works);
