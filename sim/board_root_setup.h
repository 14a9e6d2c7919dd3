// Prepares a board root for the simulated board: directories, fonts and settings that suit a PC.
#pragma once

#include <string>

// Creates (or reuses) the board root's directories and font links, writes settings for a PC
// when the root has no settings file yet, and ships the amplifier's files (ShipAmplifierFiles)
// for the simulated model. Must run after SetBoardRoot and UseBoardCommands. Returns false,
// with the reason in message, when the root cannot be prepared.
bool PrepareBoardRoot(std::string* message, int ampModelWatts = 60);

// Writes the files the amplifier of a model (60 or 120 W) comes with into the board root's
// /opt/set, each only when it is missing: the factory calibration and protection limits
// config.txt (160 m to 6 m), the ADC offsets config_offset.txt and the three fan curves.
// Returns false, with the file in message, when one cannot be written.
bool ShipAmplifierFiles(int modelWatts, std::string* message);

// A new temporary board root directory, or "" when none can be made.
std::string MakeTemporaryBoardRoot();

// The passphrase a new board root of the simulated board starts with.
constexpr const char* kSimPassphrase = "Avexsim";

// Sets kSimPassphrase in the board root's settings file when the file's passphrase is empty; the
// passphrase in force goes to *passphrase, the file's TcpPort to *settingsPort (6666 when it has
// none). False, with the reason in message, when the file cannot be read or written.
bool ConfigureRemoteServer(std::string* passphrase, int* settingsPort, std::string* message);

// Removes a board root and all below it (links are removed, not followed). False when something
// stays.
bool RemoveBoardRootTree(const std::string& root);
