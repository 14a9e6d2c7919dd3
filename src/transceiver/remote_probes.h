// The start-up probes of remote operation: the transceiver on the USB bus, its CAT port and its USB sound adapter.
#pragma once

struct Works;

// Start-up's remote-mode probe: 0 transceiver, CAT port and sound adapter are all present (the
// CAT port stays open in catFD); 1 USB could not be listed or the transceiver is absent; 2 no
// CAT port answered; 3 no sound adapter.
int Find_Remote_Settings(Works* works);

// Number of C-Media 0d8c:01af USB sound adapters, as "lsusb" counts them; 0 when the command
// cannot be run.
int VerifyAudioNEB(Works* works);

// Number of USB devices of vendor 0d8c (C-Media), each listed on standard error; 0 when the
// command cannot be run.
int Get_AudioNEB(Works* works);
