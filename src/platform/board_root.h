// The board root: every absolute path of the system (settings, markers, devices, fonts) is built here.
#pragma once

#include <string>

// Sets the directory that stands for "/" of the amplifier's board. "" and "/" mean the real root.
// Called once at start, before any thread runs.
void SetBoardRoot(const char* dir);

// The board root without a trailing slash; "" for the real root.
const char* BoardRoot();

// True when the controller runs on the real root of the machine (the amplifier's board).
bool BoardRootIsHost();

// The real path of an absolute board path, e.g. "/opt/set/setup.txt" -> "<root>/opt/set/setup.txt".
std::string BoardPath(const char* absolute);
