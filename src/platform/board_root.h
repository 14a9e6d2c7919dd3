// The board root: every absolute path of the system (settings, markers, devices, fonts) is built here.
#pragma once

#include <string>
#include <vector>

// Sets the directory that stands for "/" of the amplifier's board. "" and "/" mean the real root.
// InstallBoard sets it once at start, before any thread runs; tests set it for each case.
void SetBoardRoot(const char* dir);

// The board root without a trailing slash; "" for the real root.
const char* BoardRoot();

// True when the controller runs on the real root of the machine (the amplifier's board).
bool BoardRootIsHost();

// The real path of an absolute board path, e.g. "/opt/set/setup.txt" -> "<root>/opt/set/setup.txt".
std::string BoardPath(const char* absolute);

// The board paths (as the system names them, without the board root) of the files matching an
// absolute pattern under the board root whose last part alone holds wildcards, e.g.
// "/dev/ttyUSB*", sorted by byte order (ttyUSB0, ttyUSB1, ttyUSB10, ttyUSB2). Empty when none.
std::vector<std::string> BoardGlob(const char* absolutePattern);
