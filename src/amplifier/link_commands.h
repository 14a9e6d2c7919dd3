// The link's command bookkeeping: the last command sent, the retry rule and the start-up command list.
#pragma once

struct Works;

// Records the command about to be sent, for the retry.
void LastCmdSent(Works* works, char letter1, char letter2, int code);

// The retry rule: the same command up to three more times, then it is dropped, kErrComm raised
// (once per hold-off) and polling restarts with ST.
void GestRetrayCMD(Works* works);

// Queues the start-up command list.
void InitMicroCmd(Works* works);

