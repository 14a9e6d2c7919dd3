// The EXT IO link thread with the companion transceiver: port set-up, frame reception, the parameter block and spectrum under serMut, and the carrier and power requests.
#pragma once

#include <cstdint>

struct Works;
struct TransceiverParams;

// Board milliseconds without a frame, or of a stalled payload, before the link reports a silent
// transceiver (kErrNebExtIo).
constexpr int kExtIoSilentMs = 1500;
// Longest single wait of the link thread, board milliseconds, so that it notices its switch.
constexpr int kExtIoStopCheckMs = 100;
// Hold-off after a link error, ms.
constexpr int kExtIoErrorHoldoffMs = 2000;
// Passes of the supervisor loop without a transceiver-started tuning after "RX;".
constexpr int kExtIoCarrierHoldPasses = 30;

// The thread body: opens SerPort, then reads frames while the EXT IO link switch is '1' and the
// system runs, and carries out the requests after every frame. Started by StartThreadNEB.
void* Serial(void* works);

// True while the EXT IO link switch is '1' and the system runs.
bool ExtIoLinkOn(Works* works);

// Opens SerPort raw at 115200 baud and flushes its input. On failure kErrExtIoOpen is raised and
// serFD is -1. Returns true when serFD holds the open port.
bool OpenExtIo(Works* works);

// Writes all len bytes, repeating the write until everything is out. False when the port
// failed (the rest is not sent).
bool writeSerialPort(int fd, const void* data, int len);

// Reads exactly n bytes from serFD, taking what is there as it comes and waiting on the port in
// between. A payload that stalls for 1500 ms raises kErrNebExtIo (EXT IO mode only) once per hold-off
// period while the wait goes on. Returns n, or fewer when the link switch turned '0' (or the
// system stopped) before the bytes were in.
int readSerialPort(Works* works, uint8_t* buf, int n);

// Reads the type character and the four length characters that follow a frame kind into
// data[0..4]. *type gets the type character; *len the payload length, clamped to 1999 (logged),
// or -1 when the length characters are damaged. False when the link stopped meanwhile.
bool decodeCmdParameters(Works* works, uint8_t* data, char* type, int* len);

// Decodes a parameter payload into the block under serMut; the very first frame of the process
// zeroes the decoded fields first. False when serMut could not be taken (the frame is dropped).
bool storeParameters(Works* works, int len, const uint8_t* payload);

// Converts a spectrum payload into the spectrum trace under serMut. False when serMut could not
// be taken (the frame is dropped).
bool storeFFT(Works* works, int len, const uint8_t* payload);

// Copies the whole parameter block to dst under serMut. False (dst unchanged) when serMut could
// not be taken or no block is attached.
bool getParameters(TransceiverParams* dst, Works* works);

// Copies the spectrum trace (kSpectrumTracePoints values) under serMut, for the display.
bool getSpectrumTrace(float* dst, Works* works);

// The requests of the other parts, in their order: end of tuning ("RX;"), PTT-out off
// ("PT00;"), tune carrier ("TU120;TX2;"), manual carrier on or off, drive power ("TQ%04i;").
// Run by the thread after every frame.
void SendExtIoRequests(Works* works);
