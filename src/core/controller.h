// Start-up, the wait for the end of the run, and shutdown of the whole controller.
#pragma once

struct Works;

// Installs in the thread set the thread function of every subsystem built so far. The programs
// call it once before RunController; tests that run the controller install stand-ins instead.
void InstallThreadFunctions();

// Logs the version, opens the screen, loads every file, starts the threads the settings allow,
// decides between local and remote operation, then waits until some part of the system, or a
// SIGTERM or SIGINT, clears works->running; shows the closing message, joins the threads and
// returns 0. A stop by signal that does not get that far within a bound ends the process. works must be a
// zero-filled record (Works{}); the board root, board commands and log are set up by the caller.
int RunController(Works* works);

// The control port (Hamlib's network amplifier protocol) that RunController opens: port -1 keeps
// it closed (the default), 0 takes any free port; address "" is the loopback address.
void UseControlPort(int port, const char* address);
// The remote server's port for this run instead of the settings' TcpPort, which is neither
// changed nor saved; -1 (the default) keeps TcpPort.
void UseRemotePort(int port);

// Ignores the catchable signals that would otherwise end the program (hang-up, broken pipe,
// alarm, user signals ...). The signals of a program fault keep their default action, so that a
// crash ends the process instead of re-running the faulting code. SIGINT and SIGTERM are left
// here too: during a run they are a stop request (core/stop_request.h), which ends the run
// through the normal shutdown instead of killing the controller in the middle of its work.
void sighandler(int sig);
void InstallSignalHandlers();

// StartThreadCommRemote and ExitThreadRemote are in panel/service_actions.h: the settings menu
// switches remote operation too.
