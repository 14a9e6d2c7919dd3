// Counts the heap allocations one chosen thread makes, for the tests that hold a steady path to no allocation.
#pragma once

#include <pthread.h>

// The thread whose allocations count from now on (the count starts again at 0).
void CountAllocationsOf(pthread_t thread);
// Allocations of that thread since CountAllocationsOf; -1 in the sanitizer builds, whose own
// allocators are not counted.
long CountedAllocations();
