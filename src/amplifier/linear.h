// The amplifier link thread: port set-up, frames with their CRC, the reply wait, retries and the start-up command list.
#pragma once

struct Works;

// Longest reply frame, characters.
constexpr int kLinearFrameMax = 500;
// Reply wait, in 1 ms polls, before the retry rule runs.
constexpr int kLinearReplyPolls = 1500;

// The thread body: sends one command, waits for its reply, decodes it, chooses the next.
void* Linear(void* works);

// Opens LinPort at 115200 baud, 8N1, raw. On failure LinkFault is 1 with its message and
// linFD is -1. Returns true when the port is ready.
bool OpenLinear(Works* works);

// Sends one frame: the CRC as two lower-case hex characters, then the text. A write that fails
// outright ends the send; partial writes continue. Resets the reply-wait counter.
void writeLinearPort(int fd, const char* text, int length, Works* works);

// Records the command about to be sent, for the retry.
void LastCmdSent(Works* works, char letter1, char letter2, int code);

// The retry rule: the same command up to three more times, then it is dropped, error 4 raised
// (once per hold-off) and polling restarts with ST.
void GestRetrayCMD(Works* works);

// Queues the start-up command list.
void InitMicroCmd(Works* works);

// Sends the attenuator command of step 0..3 under command code `code` and waits for the reply.
void SetAttenuatorCMD(Works* works, int step, int code);

// The receive state machine fed one byte at a time (the link thread's reply reception). Exposed
// for tests of the framing rules.
struct LinearReceiver {
  char frame[kLinearFrameMax + 1];
  int count = 0;
};
// Takes one received byte. Returns true when a complete frame with a valid CRC is in the
// receiver (its text starts at frame + 2), false otherwise; a bad CRC is logged and the frame
// dropped, with *crcError set.
bool LinearReceiveByte(LinearReceiver* rx, char byte, bool* crcError);
