// The amplifier command set: the text of every command code, built from the works record.
#pragma once

#include <cstddef>

#include "amplifier/linear_codes.h"

struct Works;

// The two letters a command code's reply starts with, e.g. "ST"; nullptr for a code that is no command.
const char* LinearCommandLetters(int code);

// Writes the text of command code into text (NUL-terminated) and returns its length, or 0 when
// the code names no command. Commands that change state before going out (the general settings
// bit, the tune value commands through the attached tuner) apply that change here.
int BuildLinearCommand(Works* works, int code, char* text, size_t size);

// What follows the sending of a command: its log line and the fields it updates.
void AfterLinearCommandSent(Works* works, int code, const char* text);

// The attenuator step an attenuator command code sends: kCmdAttenuator the step `attenuator`,
// kCmdAttenuatorTune the step `AttenuatorTune`, kCmdAttenuatorFull step 3; -1 for other codes.
int AttenuatorStepOf(Works* works, int code);

// The attenuator command text of step 0..3: "AT00;", "AT01;", "AT10;", "AT11;".
const char* AttenuatorCommandText(int step);
