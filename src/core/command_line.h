// Options of the vexmor and vexmor-sim programs.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  std::string root;        // board root; empty: "/" (vexmor) or a temporary one (vexmor-sim)
  bool dumpSetup = false;  // print the settings file the controller would write, and exit
  bool help = false;
  double clockScale = 1.0;  // scale of the board clock against real time
  int ampModel = 60;       // vexmor-sim: output power of the simulated amplifier, 60 or 120 W
  bool trace = false;      // vexmor-sim: trace the traffic of the simulated lines on standard error
  std::vector<int> combo;  // vexmor-sim: front-panel keys held down through the start-up phase
  bool picturesGiven = false;  // --pictures was given
  std::string pictures;        // directory of the screen pictures ("" the working directory)
  double shotEverySeconds = 0; // vexmor-sim: save the panel every this many board seconds (0 never)
  std::string shotFile;        // vexmor-sim: the file the periodic panel picture goes to
  double statusEverySeconds = 0;  // vexmor-sim: the status line's period (0: 1 s on a terminal, 5 s elsewhere)
  int panelPort = -1;          // vexmor-sim: TCP port of the virtual front panel (-1 none, 0 any free one)
  int remotePort = -1;         // vexmor-sim: TCP port of the remote server (-1 the settings', 0 any free one)
  int ampctlPort = -1;         // TCP port of the control port (Hamlib's protocol); -1 off, 0 any free one
  std::string ampctlAddress;   // its IPv4 address ("" the loopback address)
  std::string error;       // set when the options cannot be used
};

// Parses the options of vexmor, or of vexmor-sim when simulatedBoard is true; false (with error
// set) on an option the program does not take or a missing value.
bool ParseCommandLine(int argc, char** argv, CommandLine* out, bool simulatedBoard);

// The --help text of a program.
const char* UsageText(bool simulatedBoard);
