// The serial CAT link with an FT-817 protocol transceiver: the frequency request, the 5-byte BCD reply, its checks and the thread that polls without pause.
#pragma once

#include <cstdint>

struct Works;

// Board milliseconds without a complete reply before the request is sent again, and the pause
// after such a time-out.
constexpr int kCatSerialTimeoutMs = 1500;
constexpr int kCatSerialTimeoutPauseMs = 1000;
// Pause after a decoded reply, and after a read that failed while bytes were waiting.
constexpr int kCatSerialReplyPauseMs = 20;
// Longest single wait of the thread, so that it notices its switch.
constexpr int kCatSerialStopCheckMs = 100;

// The FT-817 opcode that reads frequency and mode, and the length of a request and of its reply.
constexpr uint8_t kFt817ReadFreqMode = 0x03;
constexpr int kFt817CommandBytes = 5;
constexpr int kFt817ReplyBytes = 5;

// The exchange of one serial CAT thread. Each thread keeps its own, so that a thread started
// while an earlier one still ends never shares it.
struct CatSerialExchange {
  int32_t catProcessStatus = 3;  // 3 send a request, 2 wait for the reply, 1 decode it
  int32_t lastCommandSent = 0;   // opcode of the last request written, 0 once its reply was handled
  int32_t counterimeoutCAT = 0;  // milliseconds waited without a byte since the last request
  int64_t requestMs = 0;         // board time of the last request
  uint8_t reply[kFt817ReplyBytes] = {};
  int fill = 0;                  // reply bytes collected, 0..5
  // A frequency seen in one reply and not yet taken: a reply that differs from the frequency
  // held is taken only once the next reply says the same.
  uint32_t pendingFreq = 0;
};

// 0 when both nibbles of the byte are decimal digits, 1 otherwise.
int VerifyByteFreq(uint8_t byte);

// The frequency in Hz of a reply's four packed-BCD bytes (units of 10 Hz, most significant first);
// the caller has checked them with VerifyByteFreq.
uint32_t DecodeBcdFrequency(const uint8_t* reply);

// Writes count bytes, continuing after partial writes, then starts the reply's wait (the wait
// counter at 0). False when the write failed.
bool writeSerialCatPort(int fd, const uint8_t* bytes, int count, CatSerialExchange* exchange);

// Decodes one complete reply to the frequency request into catSerFreq: a reply whose frequency
// bytes are not BCD is reported on standard error and changes nothing, nor does one of 0 Hz; a
// frequency other than the one held is taken once a second reply confirms it, inside a band or
// not. Then lastCommandSent is 0.
void DecodeCatSerialCmd(Works* works, CatSerialExchange* exchange, const uint8_t* reply, int count);

// Opens CatSerialPort at 38400 baud, 8 data bits, 2 stop bits, raw. On failure LinkFault is 2
// with its text. Returns the descriptor (also in catSerFD) or -1.
int OpenCatSerialPort(Works* works);

// One step of the exchange on fd: send, wait (at most kCatSerialStopCheckMs), or decode.
void CatSerialStep(Works* works, int fd, CatSerialExchange* exchange);

// True while the serial CAT switch is '1' and the system runs.
bool CatSerialLinkOn(Works* works);

// The thread body: opens the port, then polls the transceiver while the switch stays '1'.
// Started by StartThreadCATserial.
void* CatSerial(void* works);
