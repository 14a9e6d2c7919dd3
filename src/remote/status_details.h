// The "EX" answer to the remote client's "ZUNAEX" query: what the status text cannot carry (the amplifier's rated power, local or remote operation, every listed error with its level and two texts).
#pragma once

#include "record/amp_state.h"

struct Works;

// The head: rated watts (3 digits), LocalRemote, RemoteError, the error count (2 digits).
constexpr int kDetailsHead = 7;
// One error: code (2 digits), level (1 digit), title, a tab, detail, a line feed.
constexpr int kDetailsEntryMax = 2 + 1 + 29 + 1 + 29 + 1;
constexpr int kDetailsTextMax = kDetailsHead + kErrorCodes * kDetailsEntryMax;

// Fills buffer (at least kDetailsTextMax bytes) with the details text and returns its length:
// "060" or "120" as the panel's meter takes the model, '0' local or '1' remote operation, '1'
// when remote operation failed, the number of listed errors, then each listed error, oldest
// first, as the panel's error boxes show it: code, level, title, tab, detail, line feed. Texts
// lose trailing blanks; control characters in them become blanks.
int AmplifierDetailsText(Works* works, char* buffer);

// Sends the details text in an "EX" message.
void SendAmplifierDetails(Works* works);
