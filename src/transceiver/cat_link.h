// The USB CAT link with the companion transceiver: closing it.
#pragma once

struct Works;

// Closes the CAT link: "CAT: EXIT!!" on standard error, catFD closed when open and set to 0,
// EnableCAT switched off, error 20 raised.
void ExitCAT(Works* works);
