// Decoding of the amplifier's replies: identity, relays, EEPROM pages and the status reply with its alarms.
#pragma once

struct Works;

// Decodes one reply (the text after the CRC characters, count characters including the ';')
// and sets the link thread's next state. Link thread only.
void DecodeCatCmd(Works* works, const char* text, int count);

// The steering after a decoded status reply: stores the new tuneState, runs a step of the
// automatic tuning when one is due, sets the link's next state (the queued code first when the
// steering allows it) and pauses on the board clock. Link thread only.
void SteerStatusReply(Works* works);

// Value 0..15 of a hex digit (either case), -1 for any other character.
int charToInt(char c);
