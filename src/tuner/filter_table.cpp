// The band filter table: /opt/set/filter.txt, and the choice of the amplifier's band filter for the operating frequency.
#include "tuner/filter_table.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "core/works.h"
#include "platform/board_root.h"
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


}  // namespace

bool LoadTabFiltri(Works* w) {
  for (FilterEntry& e : w->FilterTable) e.enabled = 0;
  FILE* f = fopen(BoardPath(kFilterFile).c_str(), "r");
  if (f == nullptr) {
    LogProgress("Filter File not FOUND!!\n");
    return false;
  }
  char line[kTableLineMax + 1];
  int entry = 0;
  int lineNumber = 0;
  while (entry < kFilterEntries && ReadSettingsLine(f, line, sizeof line)) {
    ++lineNumber;
    if (line[0] == ';') continue;
    const char* p = line;
    // The editor keeps both edges at 0 Hz or above.
    int32_t start = static_cast<int32_t>(ReadUnsignedAutoBase(&p));
    // Edges are read as unsigned, so 3000000000 turns negative in the cast and is then limited to
    // 0.
    start = ClampFileValue<int32_t>(start, 0, INT32_MAX, kFilterFile, lineNumber, "Fstart");
    int32_t stop = static_cast<int32_t>(ReadUnsignedAutoBase(&p));
    stop = ClampFileValue<int32_t>(stop, 0, INT32_MAX, kFilterFile, lineNumber, "Fstop");
    uint8_t enabled = static_cast<uint8_t>(ReadDecimal(&p));
    // Comment lines do not advance entry, but a blank line does: it fills its place with a
    // disabled 0..0 span, so later rows keep their filter numbers.
    FilterEntry& e = w->FilterTable[entry];
    e.Fstart = start;
    e.Fstop = stop;
    e.enabled = enabled;
    LogProgress("Filter %i %ld,%ld,%x\n", entry, static_cast<long>(start), static_cast<long>(stop), enabled);
    ++entry;
  }
  fclose(f);
  return true;
}

bool SaveTabFiltri(Works* w) {
  LogProgress("SaveTabFiltri \n");
  std::string text(kFilterComment);
  for (const FilterEntry& e : w->FilterTable) {
    AppendFormat(&text, "%ld\t\t%ld\t\t%i \n", static_cast<long>(e.Fstart.load()), static_cast<long>(e.Fstop.load()),
                 e.enabled.load());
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
