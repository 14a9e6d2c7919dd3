// The spectrum plot table: per-band reference level, position, scale and offset, and /opt/set/plotter.txt.
#include "tuner/plot_table.h"

#include <cfloat>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "record/works.h"
#include "platform/board_root.h"
#include "platform/file_numbers.h"
#include "platform/settings_file.h"
#include "tuner/band_plan.h"
#include "tuner/table_file.h"

namespace {

constexpr const char* kPlotterFile = "/opt/set/plotter.txt";

}  // namespace

void InitPlotterTab(Works* w, int32_t reflevel, int32_t refpos, int32_t pointdiv, double offset) {
  for (PlotEntry& e : w->PlotterTable) {
    e.RefLevelPlot = reflevel;
    e.RefPosPlot = refpos;
    e.PointDivPlot = pointdiv;
    e.OffsetPlot = offset;
  }
}

namespace {

std::string RowText(const PlotEntry& e) {
  std::string row;
  AppendFormat(&row, "%i %i %i %2.1f\n", e.RefLevelPlot.load(), e.RefPosPlot.load(), e.PointDivPlot.load(),
               e.OffsetPlot.load());
  return row;
}

// One data line into its entry; false when the line holds no values (a blank line) or is no row
// of four numbers (reported): the entry then keeps what it had.
bool ParsePlotRow(const char* line, int lineNumber, int entry, PlotEntry* e) {
  if (BlankLine(line)) return false;
  char outcome[64];
  snprintf(outcome, sizeof outcome, "row left out, entry %d keeps its values", entry);
  RowFields row(line, kPlotterFile, lineNumber, outcome);
  long long level = 0, pos = 0, div = 0;
  double offset = 0;
  if (!row.Integer("RefLevelPlot", &level) || !row.Integer("RefPosPlot", &pos) || !row.Integer("PointDivPlot", &div) ||
      !row.Float("OffsetPlot", &offset) || !row.End())
    return false;
  // The ranges of the spectrum settings editor (the offset has no upper limit there); the offset
  // is kept in single precision, as the file's writer has it.
  e->RefLevelPlot = static_cast<int32_t>(ClampFileValue(level, -200LL, 200LL, kPlotterFile, lineNumber, "RefLevelPlot"));
  e->RefPosPlot = static_cast<int32_t>(ClampFileValue(pos, 0LL, 10LL, kPlotterFile, lineNumber, "RefPosPlot"));
  e->PointDivPlot = static_cast<int32_t>(ClampFileValue(div, 1LL, 20LL, kPlotterFile, lineNumber, "PointDivPlot"));
  offset = ClampFileValue(offset, 0.0, static_cast<double>(FLT_MAX), kPlotterFile, lineNumber, "OffsetPlot");
  e->OffsetPlot = static_cast<double>(static_cast<float>(offset));
  return true;
}

}  // namespace

bool SavePlotterFile(Works* w) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(w->TableKeptLock);
    std::vector<KeptLine> kept = SortedKeptLines(w->PlotterKept);
    size_t next = 0;
    AppendKeptLines(&text, kept, &next, -1);
    for (int i = 0; i < kPlotEntries; ++i) {
      AppendEntryRow(&text, kept, i, RowText(w->PlotterTable[i]));
      AppendKeptLines(&text, kept, &next, i == kPlotEntries - 1 ? INT_MAX : i);
    }
  }
  return WriteSettingsFile(kPlotterFile, text.data(), text.size(), kSettingsFileMode, RwFailure::LogAndStderr);
}

bool LoadPlotterFile(Works* w) {
  FILE* f = fopen(BoardPath(kPlotterFile).c_str(), "r");
  if (f == nullptr) {
    {
      std::lock_guard<std::mutex> lock(w->TableKeptLock);
      w->PlotterKept.clear();
    }
    InitPlotterTab(w, w->RefLevelPlot.load(), w->RefPosPlot.load(), w->PointDivPlot.load(), w->OffsetPlot.load());
    SavePlotterFile(w);
    return false;
  }
  std::vector<KeptLine> kept;
  char line[kTableLineMax + 1];
  int entry = 0;
  int lineNumber = 0;
  while (ReadSettingsLine(f, line, sizeof line)) {
    ++lineNumber;
    // Comments and the lines after the twelfth entry stay in the file, where they were.
    if (line[0] == ';' || entry == kPlotEntries) {
      kept.push_back(KeptLine{entry - 1, line, ""});
      continue;
    }
    PlotEntry& e = w->PlotterTable[entry];
    if (!ParsePlotRow(line, lineNumber, entry, &e)) kept.push_back(KeptLine{entry, line, RowText(e)});
    ++entry;
  }
  fclose(f);
  std::lock_guard<std::mutex> lock(w->TableKeptLock);
  w->PlotterKept.swap(kept);
  return true;
}

double LoadOffsetBanda(Works* w) {
  int band = SearchBandaIdx(w);
  if (band < 0) return 0.0;
  return w->PlotterTable[band].OffsetPlot.load();
}
