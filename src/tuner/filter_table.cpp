// The band filter table: /opt/set/filter.txt, and the choice of the amplifier's band filter for the operating frequency.
#include "tuner/filter_table.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "record/works.h"
#include "platform/board_root.h"
#include "platform/file_numbers.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "tuner/table_file.h"

namespace {

// Loads, saves and applies a table of frequency spans in which the position of a row is the number
// of its filter. SetFilterFromfreq turns the first matching row into a one-bit mask in FilterMask
// and queues a command when that mask changes. Loading and saving do not touch the mask, so an
// edited table takes effect at the next SetFilterFromfreq call.
constexpr const char* kFilterFile = "/opt/set/filter.txt";

// The leading ';' makes LoadTabFiltri skip this text when it reads a saved file back.
constexpr const char kFilterComment[] =
    ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di "
    "attivazione   j23 ultimo by pass (0 ,54000000)  verso esterno\n";
static_assert(sizeof kFilterComment - 1 == 160);

// The writer's comment line as the reader sees it (without its line feed).
bool IsOwnComment(const char* line) {
  return strncmp(line, kFilterComment, sizeof kFilterComment - 2) == 0 && line[sizeof kFilterComment - 2] == '\0';
}

std::string RowText(const FilterEntry& e) {
  std::string row;
  AppendFormat(&row, "%ld\t\t%ld\t\t%i \n", static_cast<long>(e.Fstart.load()), static_cast<long>(e.Fstop.load()),
               e.enabled.load());
  return row;
}

// One data line into its entry; false, with a report, when the line is no row of three numbers
// (the entry then keeps its span and stays disabled). A blank line is the entry 0, 0, disabled.
bool ParseFilterRow(const char* line, int lineNumber, int entry, FilterEntry* e) {
  long long start = 0, stop = 0, enabled = 0;
  if (!BlankLine(line)) {
    char outcome[48];
    snprintf(outcome, sizeof outcome, "row left out, filter %d disabled", entry + 1);
    RowFields row(line, kFilterFile, lineNumber, outcome);
    if (!row.Integer("Fstart", &start, 0) || !row.Integer("Fstop", &stop, 0) || !row.Integer("enabled", &enabled) ||
        !row.End())
      return false;
  }
  // The edges are 32-bit numbers; the editor keeps both at 0 Hz or above.
  int32_t from = static_cast<int32_t>(static_cast<uint32_t>(start));
  int32_t to = static_cast<int32_t>(static_cast<uint32_t>(stop));
  e->Fstart = ClampFileValue<int32_t>(from, 0, INT32_MAX, kFilterFile, lineNumber, "Fstart");
  e->Fstop = ClampFileValue<int32_t>(to, 0, INT32_MAX, kFilterFile, lineNumber, "Fstop");
  e->enabled = static_cast<uint8_t>(enabled);  // its low byte
  return true;
}

}  // namespace

bool LoadTabFiltri(Works* w) {
  for (FilterEntry& e : w->FilterTable) e.enabled = 0;
  std::vector<KeptLine> kept;
  FILE* f = fopen(BoardPath(kFilterFile).c_str(), "r");
  if (f == nullptr) {
    LogProgress("Filter File not FOUND!!\n");
    std::lock_guard<std::mutex> lock(w->TableKeptLock);
    w->FilterKept.clear();
    return false;
  }
  char line[kTableLineMax + 1];
  int entry = 0;
  int lineNumber = 0;
  bool ownComment = false;
  while (ReadSettingsLine(f, line, sizeof line)) {
    ++lineNumber;
    if (line[0] == ';' && !ownComment && IsOwnComment(line)) {
      ownComment = true;  // written anew by every save
      continue;
    }
    // Comments and the lines after the eighth entry stay in the file, where they were.
    if (line[0] == ';' || entry == kFilterEntries) {
      kept.push_back(KeptLine{entry - 1, line, ""});
      continue;
    }
    FilterEntry& e = w->FilterTable[entry];
    if (ParseFilterRow(line, lineNumber, entry, &e)) {
      LogProgress("Filter %i %ld,%ld,%x\n", entry, static_cast<long>(e.Fstart.load()), static_cast<long>(e.Fstop.load()),
                  e.enabled.load());
    } else {
      kept.push_back(KeptLine{entry, line, RowText(e)});
    }
    ++entry;
  }
  fclose(f);
  std::lock_guard<std::mutex> lock(w->TableKeptLock);
  w->FilterKept.swap(kept);
  return true;
}

bool SaveTabFiltri(Works* w) {
  LogProgress("SaveTabFiltri \n");
  std::string text(kFilterComment);
  {
    std::lock_guard<std::mutex> lock(w->TableKeptLock);
    std::vector<KeptLine> kept = SortedKeptLines(w->FilterKept);
    size_t next = 0;
    AppendKeptLines(&text, kept, &next, -1);
    for (int i = 0; i < kFilterEntries; ++i) {
      AppendEntryRow(&text, kept, i, RowText(w->FilterTable[i]));
      AppendKeptLines(&text, kept, &next, i == kFilterEntries - 1 ? INT_MAX : i);
    }
  }
  return WriteSettingsFile(kFilterFile, text.data(), text.size(), kSettingsFileMode, RwFailure::LogAndStderr);
}

void SetFilterFromfreq(Works* w) {
  int32_t f = w->freqHz.load();
  for (int i = 0; i < kFilterEntries; ++i) {
    const FilterEntry& e = w->FilterTable[i];
    // The order of rows decides overlaps: a wide span such as 0..54000000 belongs last, since it
    // would hide every row after it.
    if (e.enabled.load() == 1 && e.Fstart.load() <= f && f <= e.Fstop.load()) {
      // Entry 0 gives mask 1 and entry 2 gives mask 4; eight entries just fill the 8-bit mask.
      uint8_t wanted = static_cast<uint8_t>(1u << i);
      // The exchange makes the change and its command one step: two threads choosing the same
      // filter at once queue it once.
      if (w->FilterMask.exchange(wanted) != wanted) {
        IncPNTIn_CMDLinear(kCmdBandFilter, w);
        LogProgress(">>>>>>>>>>>>>>> SET FILTER: %i!!\n", i + 1);
      }
      return;
    }
  }
  // No enabled span holds the frequency. Mask 0 means no filter, and it too is sent only on a
  // change.
  if (w->FilterMask.exchange(0) != 0) {
    IncPNTIn_CMDLinear(kCmdBandFilter, w);
    LogProgress(">>>>>>>>>>>>>>> SET NESSUN FILTER!!\n");
  }
}
