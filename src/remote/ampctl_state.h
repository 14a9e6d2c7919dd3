// The control port's side of the works record: the amplifier's state as the port shows it, and its changes through the panel's own operations.
#pragma once

#include <cstdint>

#include "remote/ampctl_answer.h"

struct Works;

// The answerer's peer on the works record (context is the record).
AmpctlPeer AmpctlPeerOf(Works* works);

// Copies what the port shows: frequency, meters, power state, the error list as text, the info.
void AmpctlViewOf(Works* works, AmpctlView* out);

// The shortest time between two changes the port makes (board time): a key pressed faster than
// anyone presses it. A change asked sooner is refused (kAmpctlRejected), so that a client in a
// loop can neither fill the amplifier's command queue, which the supervisor and the panel share,
// nor write the bank file over and over.
constexpr int64_t kAmpctlChangeGapMs = 500;

// Standby and operate as the panel's attenuator/standby key switches them, the error reset as
// its reset key does; returns an AmpctlCode. A change to the state the amplifier is already in
// is done at once and costs nothing. For kAmpctlChangeGapMs after a switch the state it asked
// for counts as the amplifier's, reported or not: asking for it again costs nothing, asking for
// the state before it takes the switch back at once, not counted as a further change.
int AmpctlChangeOn(Works* works, AmpctlChange change);
