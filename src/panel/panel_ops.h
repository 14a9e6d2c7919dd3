// The panel's shared operations: attenuator and antenna selection, the interface of the bank, closing the info page.
#pragma once

struct Works;

// Applies AttenuatorSel (0..3 the steps 0, 2, 3, 5 dB, 4 standby): wraps it, queues the
// attenuator step and operate, or standby, and records it in the band row of the loaded bank.
// While transmitting standby is skipped, and in standby nothing changes (error 17).
void SetAtt(Works* works);
// Selects the antenna output in `antenna`, records it in the band row and recalls its tune.
void SetAnt(Works* works);
// The next transceiver interface (generic, EXT IO, FT-817), applied and recorded in the bank.
void ChangeInterfaceBanco(Works* works);
// Closes the info page when it is open: 1 then, else 0.
int EscFromStatus(Works* works);
