// The --dump-setup action: the settings file start-up would write, printed instead of written.
#pragma once

#include <cstdio>

// Loads the settings of the current board root as start-up does and prints the file writeSetup
// would write to out; the passphrase is shown as asterisks. Writes no file. Returns 0.
int DumpSetup(FILE* out);
