// The interface selection: which transceiver link feeds the controller (generic, EXT IO, FT-817 serial CAT).
#pragma once

struct Works;

// Applies ModeWorkIdx: switches the EXT IO and the serial CAT link on or off as the interface
// needs (starting the link thread that is switched on), and sends the general settings
// (kCmdWriteGeneralSettings), which tell the amplifier whether the generic interface is in use.
void SetModeWorkIDX(Works* works);
