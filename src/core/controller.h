// Start-up, the wait for the end of the run, and shutdown of the whole controller.
#pragma once

struct Works;

// Installs in the thread set the thread function of every subsystem built so far. The programs
// call it once before RunController; tests that run the controller install stand-ins instead.
void InstallThreadFunctions();

// Logs the version, opens the screen, loads every file, starts the threads the settings allow,
// decides between local and remote operation, then waits until some part of the system clears
// works->running; shows the closing message, joins the threads and returns 0. works must be a
// zero-filled record (Works{}); the board root, board commands and log are set up by the caller.
int RunController(Works* works);

// The control port (Hamlib's network amplifier protocol) that RunController opens: port -1 keeps
// it closed (the default), 0 takes any free port; address "" is the loopback address.
void UseControlPort(int port, const char* address);

// Ignores the catchable signals that would otherwise end the program (hang-up, broken pipe,
// alarm, user signals ...). SIGINT and SIGTERM keep their default action, and so do the signals
// of a program fault, so that a crash ends the process instead of re-running the faulting code.
void sighandler(int sig);
void InstallSignalHandlers();

// StartThreadCommRemote and ExitThreadRemote are in panel/service_actions.h: the settings menu
// switches remote operation too.
