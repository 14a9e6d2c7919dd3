// The texts of the IN-ATT selections: the attenuator's steps and the amplifier's standby.
#pragma once

// Selections 0..4: the steps "0", "2", "3", "5" (dB) and "StdBy".
inline constexpr char AttVectStr[5][6] = {"0", "2", "3", "5", "StdBy"};
