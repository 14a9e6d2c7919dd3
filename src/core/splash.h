// The start-up splash countdown thread.
#pragma once

struct Works;

// The splash countdown: "Loading ...%2d" once a second from waitNEB while startInitThread is set;
// posts 0xB5 to the power micro-controller when the count shows 5.
void* LoadThread(void* works);
