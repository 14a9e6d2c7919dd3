// The lines of the tuner's plain-text table files that their tables do not hold, and the text of a table file before it is written whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "record/tuner_state.h"

// Longest line of a table file that is examined (ReadSettingsLine drops the rest of a longer one).
constexpr int kTableLineMax = 511;

// True when a line holds nothing but blanks.
bool BlankLine(const char* line);

// The kept lines in the order a save writes them: by the row they followed, and in file order
// among those that followed the same row.
std::vector<KeptLine> SortedKeptLines(std::vector<KeptLine> kept);

// Appends, each with a line feed, the lines of sorted from *next on that followed row `after` or
// an earlier one, and moves *next past them. Rows left out of a table of fixed entries are not
// among them (AppendEntryRow writes those).
void AppendKeptLines(std::string* out, const std::vector<KeptLine>& sorted, size_t* next, int after);

// Appends the row of one entry of a table of fixed entries (row: the entry in the writer's
// format, with its line feed). When the load left that entry's row out and the entry is still as
// the load left it, the row of the file goes back as it was read instead.
void AppendEntryRow(std::string* out, const std::vector<KeptLine>& kept, int entry, const std::string& row);

// Appends printf-formatted text to out (lines of a table file before it is written whole).
void AppendFormat(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
