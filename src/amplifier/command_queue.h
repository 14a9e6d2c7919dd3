// The ring of amplifier command codes: appends from any thread, and the link thread's choice of what to send next.
#pragma once

struct Works;

// How long an append waits for a free slot while the link thread drains the ring.
constexpr int kQueueFullWaitMs = 500;

// Appends a command code for the link thread. Appends from several threads are serialised.
// The ring holds 29 pending codes, the last three of them kept for the protection codes
// (kCmdProtectionOn MP1, kCmdAttenuatorFull AT11, kCmdAmpBypass AB1). When there is no room the
// caller waits up to kQueueFullWaitMs for the link thread to take one; the link thread itself
// never waits. A code that still finds no room is dropped with "Linear: command queue full,
// command %d dropped" in the system log, and false is returned.
bool IncPNTIn_CMDLinear(int code, Works* works);

// True when no code is pending.
bool CmdQueueEmpty(Works* works);

// Takes the oldest pending code (clearing its slot); -1 when none is pending. Link thread only.
int TakeQueuedCmd(Works* works);

// The choice after a reply: the next queued code while a burst is active (cmdQueueActive), else
// next. Ending a burst also moves a pending full resend after an error into its running state.
void NextCmdPriority(Works* works, int next);

// The link thread's identity, so that its own appends never wait on itself.
void MarkLinkThread();
