// The band filter table: /opt/set/filter.txt, and the choice of the amplifier's band filter for the operating frequency.
#pragma once

struct Works;

// Disables all eight entries, then fills them in order from /opt/set/filter.txt. Entries the file
// does not reach keep their span and stay disabled. False when the file cannot be opened
// ("Filter File not FOUND!!" on standard error).
bool LoadTabFiltri(Works* works);

// Writes the comment line and the eight entries to /opt/set/filter.txt through the safe settings
// writer. The table in memory is unchanged either way; false when the file was not replaced.
bool SaveTabFiltri(Works* works);

// Chooses the filter for freqHz: the lowest enabled entry (enabled exactly 1) whose span holds
// it, both edges inclusive, or none. Queues the filter command (kCmdBandFilter) only when the choice differs
// from FilterMask, so repeated calls for one frequency cost no traffic.
void SetFilterFromfreq(Works* works);
