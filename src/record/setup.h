// The settings file /opt/set/setup.txt: one key table drives reading, writing, start values and the reset.
#pragma once

#include <cstddef>

#include "record/setup_text.h"

struct Works;

constexpr int kSetupKeyCount = 82;
constexpr size_t kSetupFileMax = 16384;  // the whole file; 82 short lines
constexpr const char* kSetupPath = "/opt/set/setup.txt";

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

// Every works default, then the settings record's start values.
void initSetup(Works* works);

// initSetup, then the file. A missing file is created from the defaults.
void readSetup(Works* works);

// initSetup, then the file if it can be opened. Returns false when it could not; with
// createWhenMissing the file is then written from the defaults (what readSetup does).
bool LoadSetupFile(Works* works, bool createWhenMissing);

// The complete file text writeSetup writes; returns its length.
size_t FormatSetup(Works* works, char* out, size_t size);

// Converts every setting back to text and rewrites the whole file. Returns true when the new file
// is in place; on false the old file is untouched (and the failure logged).
bool writeSetup(Works* works);

// Clamps the two temperature warning limits to 20 .. their allowed maximum.
void VerifyTemperature(Works* works);

// The settings reset of the service menu: every key's reset value and the derived audio values.
// Does not write the file.
void InitCompleteVar(Works* works);

// A new remote passphrase: 'A' and six random letters or digits; the file is written. Returns
// true when the new passphrase is in the file.
bool GenerateNewPassPhrase(Works* works);

// Copies the passphrase consistently while another thread may be changing it.
void CopyPassphrase(Works* works, char* out, size_t size);
