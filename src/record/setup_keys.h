// The settings file's key table: each key's reading, writing, start value and reset value.
#pragma once

#include <cstddef>

struct Works;

constexpr const char* kSetupPath = "/opt/set/setup.txt";
constexpr int kSetupKeyCount = 82;

// One key of the file, in the order the writer emits them.
struct SetupKey {
  const char* key;
  // Stores the text after "key: " into the settings record and its works field (key names the
  // setting in log lines). A number outside the range the setting can take is limited to it,
  // with a log line. Returns false, keeping the previous value, when the text holds no usable
  // value: a number or digit key whose text is not wholly one number (blanks around it aside),
  // or a number that its key refuses rather than limits.
  bool (*read)(Works* works, const char* key, const char* value);
  // Turns the works value back into its settings slot and formats the text after "key: ".
  void (*write)(Works* works, char* out, size_t size);
  const char* start;  // value of a first start without a file
  const char* reset;  // value set by the settings reset; nullptr when the reset keeps it
};

extern const SetupKey kSetupKeys[kSetupKeyCount];

// Index of the key a line sets ("Key: value"), or -1; value receives the text after ": ".
int MatchSetupLine(const char* line, const char** value);
