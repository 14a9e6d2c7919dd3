// The one table of board commands (remounts, marker removal, reboot, network restart, probes) and its runner.
#pragma once

#include <cstddef>

enum class BoardCommand {
  RemountSettingsRw,   // make /opt/set writable for one settings write
  RemountSettingsRo,   // and read-only again
  RemountRootRw,       // make / writable to remove the update marker
  RemountRootRo,
  DeleteGoodMarker,    // /opt/good
  DeleteSetGoodMarker, // /opt/set/good
  HideConsoleCursor,   // the text console's cursor would show through the graphics
  Reboot,
  NetworkRestart,
  ScreenGrab,          // /tmp/screen.png
  EchoOff,             // the console stops echoing while the service keyboard is taken over
  TerminalSane,        // and echoes again when the keyboard's reader ends
  ClearTerminal,
  RemoteShell,         // the remote service shell; runs until the service session ends
  LanProbe,            // my_zuna: the versions on offer and the wired link's state
  TemperatureProbe,    // my_temp: processor and graphics temperatures
  UiUpdate,            // the user-interface update script
  UiUpdateService,     // the same in remote service mode
  CountUsbAudioAdapters,  // prints how many C-Media 0d8c:01af sound adapters the USB bus holds
  ListCmediaDevices,      // prints one line per USB device of vendor 0d8c (C-Media)
  Mixer,               // the board's mixer set-up, before the audio capture opens its device
  Count
};

// Chooses the command texts for the board root set: on the real root the board's own commands;
// under any other board root harmless stand-ins that act only inside that root and never
// remount, reboot or reconfigure the host. InstallBoard does it once at start; tests after
// SetBoardRoot, before any thread runs.
void UseBoardCommands();

// The text that RunBoardCommand gives to the shell.
const char* BoardCommandText(BoardCommand command);

// Replaces one command text (tests and the simulated board use it to stage a failing command).
void SetBoardCommandText(BoardCommand command, const char* text);

// Runs the command through the shell and returns its exit status: 0 on success, the command's
// non-zero status on failure, -1 when it could not be run at all (errno tells why).
int RunBoardCommand(BoardCommand command);

// Runs a fixed command text through the shell and copies its standard output (at most size - 1
// bytes, NUL-terminated) into out. Returns the exit status as RunBoardCommand does.
int ReadBoardCommandOutput(BoardCommand command, char* out, size_t size);
