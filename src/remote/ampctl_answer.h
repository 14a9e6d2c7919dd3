// The control port's text protocol, the one of Hamlib's network amplifier daemon: one line of commands in, the answer text out; no sockets here.
#pragma once

#include <cstddef>
#include <cstdint>

// Hamlib's return codes, sent as "RPRT n".
enum AmpctlCode : int {
  kAmpctlOk = 0,
  kAmpctlInvalid = -1,         // an argument that is not valid
  kAmpctlNotImplemented = -4,  // a command the port does not know
  kAmpctlRejected = -9,        // the amplifier refuses the change now
  kAmpctlNotAvailable = -11,   // a function this amplifier does not offer on the port
};

// Hamlib's power states.
enum AmpctlPower : int {
  kAmpctlPowerOff = 0,
  kAmpctlPowerOn = 1,
  kAmpctlPowerStandby = 2,
  kAmpctlPowerOperate = 4,
};

// The amplifier as the port shows it, copied from the controller for each command line.
struct AmpctlView {
  int64_t freqHz;
  float swr;
  float pwrInput, pwrFwd, pwrRefl, pwrPeak;  // watts
  int powerStat;                             // an AmpctlPower
  char fault[160];                           // the protection errors listed, "No Fault" when none
  char warning[160];                         // the other listed errors, "None" when none
  char info[96];                             // model and versions
};

enum class AmpctlChange { Standby, Operate, ErrorReset };

// The controller behind the port: the view, and the few changes the port may ask for (each
// answers an AmpctlCode).
struct AmpctlPeer {
  void (*view)(void* context, AmpctlView* out);
  int (*change)(void* context, AmpctlChange change);
  void* context;
};

// The longest command line taken; a longer one closes the connection.
constexpr size_t kAmpctlLineMax = 256;

struct AmpctlAnswer {
  char text[8192];  // room for the answers to a full line of commands
  size_t length;
  bool close;       // q or Q: the client ends the connection
};

// Answers one command line (without its end of line) as Hamlib's daemon does: the short and the
// long command names, several commands on a line, the extended response (a leading '+', or ';',
// '|', ',' as the separator), "RPRT n" for the result of a change or a failure. Unlike Hamlib's
// daemon, an unknown command is answered "RPRT -4" and a missing argument "RPRT -1" at once,
// so that a client never waits for an answer that does not come.
void AmpctlAnswerLine(const char* line, size_t length, const AmpctlPeer& peer, AmpctlAnswer* out);
