// The calibration files: per-frequency factors and protection limits of /opt/set/config.txt and the ADC offsets of /opt/set/config_offset.txt.
#pragma once

struct Works;

constexpr const char* kConfigPath = "/opt/set/config.txt";
constexpr const char* kConfigOffsetPath = "/opt/set/config_offset.txt";

// Offsets used when config_offset.txt is missing or does not set them.
constexpr int kDefaultKostPWRIN = 150;
constexpr int kDefaultKostFORW = 140;
constexpr int kDefaultKostREFL = 100;

// The offsets' defaults and an empty calibration table (the built-in factors apply).
void InitCalibrationDefaults(Works* works);

// Reads config.txt into the works table (confStore, confTable, confRows): every line that does
// not start with ';' is a row, in file order, at most kConfRowsMax; numbers a line does not hold
// read as 0, infinities and NaN as 0. A start frequency that does not rise is logged, and so is
// a last line cut short (no line end, fewer fields than the rows before it). The
// factors use the offsets, so LoadConfigOffsetFile runs first. Returns the rows loaded, -1 when
// the file cannot be opened (the table stays empty). The next threshold selection sends the
// thresholds again (tsBandSent -1).
int ReadConfigFile(Works* works);

// Reads the three offsets; a missing file is written with the defaults. Values the file does
// not set, or sets outside 0..4095, keep their defaults.
void LoadConfigOffsetFile(Works* works);

// Writes the three offsets to config_offset.txt. Returns true when the file is in place.
bool writeConfigOffset(Works* works);
