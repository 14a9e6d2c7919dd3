// Call points of parts the panel's service actions reach that are not built yet: the LAN writer
// and the UI update scripts. Each answers as its part would when the
// thing it looks for is missing, so the panel's actions take their failure paths.
#pragma once

struct Works;

// Rewrites the LAN settings from the four octet arrays and restarts the network. Returns true
// when the settings were saved.
bool SaveLanParam(Works* works);

// Runs the UI update (the second while remote service is on): 0 success, the update's error
// code, or -1 when it reported neither.
int ReadSystemGetpack(Works* works);
int ReadSystemGetpack2(Works* works);
