// Prepares a board root for the simulated board: directories, fonts and settings that suit a PC.
#pragma once

#include <string>

// Creates (or reuses) the board root's directories and font links, and writes settings for a PC
// when the root has no settings file yet. Must run after SetBoardRoot and UseBoardCommands.
// Returns false, with the reason in message, when the root cannot be prepared.
bool PrepareBoardRoot(std::string* message);

// A new temporary board root directory, or "" when none can be made.
std::string MakeTemporaryBoardRoot();
