// The probe thread: the board commands and the file writes the supervisor loop asks for (temperatures, the information file, the temperature log), run beside the loop so that no pass waits for a command or a file sync.
#pragma once

struct Works;

// What the loop can ask for; several asks before the thread takes them count once.
enum ProbeAsk : unsigned {
  kAskTemperatures = 1,  // the temperature probe, when its schedule says it is due
  kAskInfoFile = 2,      // a fresh /opt/set/info.txt (remount, write, sync, remount)
  kAskTempLogLine = 4,   // a line of the temperature log (remount, append, remount)
};

// Starts the probe thread (the supervisor loop, at its start). False when it could not be
// created: the asks then wait, and the loop runs on without them.
bool StartProbeThread(Works* works);
// Ends the probe thread once it has done what was asked before (a hung probe gives up at once
// when the controller stops, or at its bound) and joins it.
void StopProbeThread();

// Asks the thread for a probe or the file; returns at once, never waiting for the thread. The
// results land in the record (cpuTemp, cpuTemp2, the file), where the passes take them.
void AskProbe(ProbeAsk ask);
