// Runs a board command with a bound on its run time, handing its output to the caller line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/board_commands.h"

// How a bounded run ended.
struct BoundedRun {
  int status = -1;         // exit status as RunBoardCommand gives it; -1 when it could not be started
  bool timedOut = false;   // the command outlived its bound and was stopped
};

// Runs the command's text through the shell in a process group of its own, with no input and
// its standard output read here. Every line of that output is handed to onLine without its line
// end, cut to lineSize - 1 characters (the rest of a longer line is dropped); a last line without
// a line end counts too. A command that has not ended within limitMs of board time, or once
// abandon() (when given) returns true, is stopped with its whole group (SIGTERM, and SIGKILL a
// moment later), so that a hung probe never holds its caller longer than its bound.
BoundedRun RunBoardCommandBounded(BoardCommand command, int64_t limitMs, size_t lineSize,
                                  const std::function<void(const char* line)>& onLine,
                                  const std::function<bool()>& abandon = nullptr);
