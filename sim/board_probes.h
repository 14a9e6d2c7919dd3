// The simulated board's probe commands and update scripts, and the state that tests and the simulated board give them.
#pragma once

#include <string>

// Installs the stand-ins of "my_zuna", "my_temp", "/opt/Vexmor/getpack.sh" and
// "/opt/Vexmor/getpack2.sh" in the board root (where the simulated board's command table looks
// for them). Without any state written they answer as a board with no network, no temperature
// reading and no update on offer. Returns false, with the reason in message, on failure.
bool InstallSimBoardProbes(std::string* message);

// A living board for the simulated board's program: the link up and the temperatures of a
// board at rest, each only where the root holds no such state yet.
void SeedSimBoardState();

// The wired link: up or down, and the version line on offer ("01.060 001.023"; "" none).
void SetSimLan(bool up, const std::string& offer = "");
// What "my_temp" reports, degrees C.
void SetSimTemperatures(double cpu, double gpu);
// How the next update runs: "ok" (progress, then ALLOK), "fail <code>" (ZUNAE with the code),
// "silent" (prints nothing), "hang" (never ends).
void SetSimUpdate(const std::string& outcome);
// While set, "my_zuna" and "my_temp" never end.
void SetSimProbesHang(bool hang);

class SimConsole;
// The console's commands for the same state: "lan up|down [OFFER]", "temps CPU GPU",
// "update ok|fail CODE|silent|hang", "probes hang|answer".
void AddBoardProbeCommands(SimConsole* console);
