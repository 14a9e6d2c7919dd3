// The one-command mailbox by which start-up and the panel talk to the power micro-controller.
#pragma once

#include <cstdint>

struct Works;

// Longest time one mailbox operation waits for the button thread to send its command twice. The
// link chooses a command about every 0.45 s, and a priority command may go before each copy:
// four choices, with room to spare on a busy board.
constexpr int kMailboxWaitMs = 3000;

// Posts a command to the power micro-controller and waits until it has gone out, twice (every
// command is sent twice on the wire). Only the button thread empties the mailbox: when it is not
// running, or has found no pins, the command is skipped at once, and when it does not take the
// command within kMailboxWaitMs the command is withdrawn. Returns true when both copies went
// out. Must not be called from the button thread itself.
bool CmandoTinyconAttesaStato(Works* works, uint8_t command);
