// The amplifier link thread: port set-up, frames with their CRC, the reply wait and the sending of queued commands.
#pragma once

struct Works;

// Longest reply frame, characters.
constexpr int kLinearFrameMax = 500;
// Reply wait, board milliseconds from the send, before the retry rule runs.
constexpr int kLinearReplyTimeoutMs = 1500;
// Longest single wait of the link thread, board milliseconds, so that it notices the end of the run.
constexpr int kLinearStopCheckMs = 100;

// The thread body: sends one command, waits for its reply, decodes it, chooses the next.
void* Linear(void* works);

// Opens LinPort at 115200 baud, 8N1, raw. On failure LinkFault is 1 with its message and
// linFD is -1. Returns true when the port is ready.
bool OpenLinear(Works* works);

// Sends one frame: the CRC as two lower-case hex characters, then the text. A write that fails
// outright ends the send; partial writes continue. Starts the reply wait: counterrortimeout
// counts the milliseconds waited since this send.
void writeLinearPort(int fd, const char* text, int length, Works* works);

// Sends the attenuator command of step 0..3 under command code `code` and waits for the reply.
void SetAttenuatorCMD(Works* works, int step, int code);

// The receive state machine fed one byte at a time (the link thread's reply reception). Exposed
// for tests of the framing rules.
struct LinearReceiver {
  char frame[kLinearFrameMax + 1];
  int count = 0;
  // What the last read took from the port and the frame has not taken yet.
  char input[kLinearFrameMax + 12];
  int inputLength = 0;
  int inputTaken = 0;
};
// Takes one received byte. Returns true when a complete frame with a valid CRC is in the
// receiver (its text starts at frame + 2), false otherwise; a bad CRC is logged and the frame
// dropped, with *crcError set.
bool LinearReceiveByte(LinearReceiver* rx, char byte, bool* crcError);
