// The lines of the tuner's plain-text table files that their tables do not hold, and the text of a table file before it is written whole.
#include "tuner/table_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

bool BlankLine(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  return *line == '\0';
}

std::vector<KeptLine> SortedKeptLines(std::vector<KeptLine> kept) {
  std::stable_sort(kept.begin(), kept.end(), [](const KeptLine& a, const KeptLine& b) { return a.after < b.after; });
  return kept;
}

void AppendKeptLines(std::string* out, const std::vector<KeptLine>& sorted, size_t* next, int after) {
  for (; *next < sorted.size() && sorted[*next].after <= after; ++*next) {
    const KeptLine& k = sorted[*next];
    if (!k.asLoaded.empty()) continue;
    out->append(k.text);
    out->push_back('\n');
  }
}

void AppendEntryRow(std::string* out, const std::vector<KeptLine>& kept, int entry, const std::string& row) {
  for (const KeptLine& k : kept) {
    if (k.after == entry && !k.asLoaded.empty() && k.asLoaded == row) {
      out->append(k.text);
      out->push_back('\n');
      return;
    }
  }
  out->append(row);
}

void AppendFormat(std::string* out, const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n > 0) out->append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}
