// The supervisor loop (timer thread): frequency following, screen saver, transmit layout, countdowns, meters.
#pragma once

#include "core/work_screen.h"
#include "record/transceiver_params.h"

struct Works;

// What one run of the loop keeps from one pass to the next.
struct SupervisorCycle {
  int lastSecond = -1;    // second of the board clock at the last once-per-second check
  long passes = 0;        // passes run so far
  int tuneCounter1 = 0;   // timers of the transceiver-started tuning rules
  int tuneCounter2 = 0;
  TransceiverParams params{};  // the transceiver parameters of the last pass
  WorkScreenRequest drawing;   // what the pass's drawing has to load
};

// The thread body: one pass about every 40 ms until running is 0.
void* timer(void* works);

// One pass without the pause and the countdowns: link fault, transmit layout, screen saver,
// frequency source and change handling, the EXT IO steps, the meters, the panel drawn, then the
// status frame to the remote client while one is online.
void SupervisorPass(Works* works, SupervisorCycle* cycle);

// The time-based countdowns after a cycle (pass and pause) that lasted elapsedMs of board time.
void SupervisorCountdowns(Works* works, long elapsedMs);

// The frequency-change handling of a pass: runs when the amplifier does not transmit and the
// frequency moved or a new band search is forced. Returns true when it ran.
bool HandleFrequencyChange(Works* works);
