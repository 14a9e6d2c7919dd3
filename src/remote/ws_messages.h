// The messages of an authorised remote client: the binary message table ("CA", "ST", "HB", "CW", "CF", "SC", "PA", "SP", "SO") and the amplifier commands of "ST" (dispStat).
#pragma once

#include "remote/ws_frame.h"

struct Works;

enum class MessageOutcome {
  Continue,       // the connection goes on
  EndConnection,  // a write to the EXT IO link failed
};

// Acts on one binary frame (b0 0x82) of a client whose passphrase has been accepted. A type that
// matches no row with its length code is logged as "wrong message type: %x" and skipped.
MessageOutcome HandleBinaryMessage(Works* works, const ClientFrame& frame);

// Interprets the amplifier command text in works->wsockCmd. "ZUNAEX" changes nothing: it is
// answered with the amplifier's details in an "EX" message (status_details.h).
void dispStat(Works* works);
