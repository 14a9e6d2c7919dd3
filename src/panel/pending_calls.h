// Call points of parts the panel's service actions reach that are not built yet: the
// remote-operation probes. Each answers as its part would when the thing it looks for is
// missing, so the panel's actions take their failure paths.
#pragma once

struct Works;

// 0 when transceiver, CAT port and sound adapter are present; 1 transceiver absent, 2 no CAT
// port, 3 no sound adapter.
int Find_Remote_Settings(Works* works);

// Number of the transceiver's USB sound adapters present.
int Get_AudioNEB(Works* works);
