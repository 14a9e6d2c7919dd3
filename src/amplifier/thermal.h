// Thermal and fan management: the fan curves and their files, the fan decision, the temperature alarms and the temperature log.
#pragma once

#include <cstddef>

#include "record/amp_state.h"

struct Works;

constexpr const char* kTempLogPath = "/opt/set/LOGtemp.txt";
// The temperature log is kept at or below this size: the oldest lines go first.
constexpr size_t kTempLogMaxBytes = 256 * 1024;

// The fan-curve file of a fan work mode (0, 1, 2), nullptr for any other mode.
const char* VentolaFilePath(int mode);

// Puts the built-in curve (45 C 70 %, 50 C 80 %, 55 C 100 %) into all three modes.
void InitFanCurveDefaults(Works* works);

// Loads the curve of one fan work mode. Without a usable file, mode 0 takes the built-in curve
// and modes 1 and 2 take the mode-0 curve. Lines without two numbers and rows whose temperature
// does not rise are skipped with a log line; percents are limited to 0..100.
void ReadVentolaFile(Works* works, int mode);

// The fan decision of one status reply: the heat-sink fan from the curve of FANmode (up at once,
// down only with the hysteresis Isteresi2), and the processor fan while the heat-sink fan is off.
void searchPercentVentola(Works* works);

// Temperature of the first row with this percent, 0 when no row has it.
float SearchTemperatureFromVentola(int percent, const FanCurveRow* table, int rows);

// Warning, alarm (protection on) and end of alarm of one temperature sensor.
void GestTemperatureFunction(Works* works, int alarmCode, int endCode, int warnCode, float temperature, float limit);

// The temperature log: mode -1 starts it afresh (header only), 0 appends a line, 1 appends a
// line marked as protection. A line is appended to the file (a last line torn by a power cut is
// dropped first); only when the log would pass kTempLogMaxBytes is it rewritten without its
// oldest lines. Callable from any thread; appends are serialised.
void LogTempFunction(Works* works, int mode);
