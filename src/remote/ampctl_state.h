// The control port's side of the works record: the amplifier's state as the port shows it, and its changes through the panel's own operations.
#pragma once

#include "remote/ampctl_answer.h"

struct Works;

// The answerer's peer on the works record (context is the record).
AmpctlPeer AmpctlPeerOf(Works* works);

// Copies what the port shows: frequency, meters, power state, the error list as text, the info.
void AmpctlViewOf(Works* works, AmpctlView* out);

// Standby and operate as the panel's attenuator/standby key switches them, the error reset as
// its reset key does; returns an AmpctlCode.
int AmpctlChangeOn(Works* works, AmpctlChange change);
