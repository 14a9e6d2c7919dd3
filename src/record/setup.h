// The settings file /opt/set/setup.txt: one key table drives reading, writing, start values and the reset.
#pragma once

#include <cstddef>

#include "record/setup_keys.h"
#include "record/setup_text.h"

struct Works;

constexpr size_t kSetupFileMax = 16384;  // the whole file; 82 short lines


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
