// The spectrum plot table: per-band reference level, position, scale and offset, and /opt/set/plotter.txt.
#include "tuner/plot_table.h"

#include <cfloat>
#include <cstdio>
#include <string>

#include "core/works.h"
#include "platform/board_root.h"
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

bool SavePlotterFile(Works* w) {
  std::string text;
  for (const PlotEntry& e : w->PlotterTable) {
    AppendFormat(&text, "%i %i %i %2.1f\n", e.RefLevelPlot.load(), e.RefPosPlot.load(), e.PointDivPlot.load(),
                 e.OffsetPlot.load());
  }
  return WriteSettingsFile(kPlotterFile, text.data(), text.size(), kSettingsFileMode, RwFailure::LogAndStderr);
}

bool LoadPlotterFile(Works* w) {
  FILE* f = fopen(BoardPath(kPlotterFile).c_str(), "r");
  if (f == nullptr) {
    InitPlotterTab(w, w->RefLevelPlot.load(), w->RefPosPlot.load(), w->PointDivPlot.load(), w->OffsetPlot.load());
    SavePlotterFile(w);
    return false;
  }
  char line[kTableLineMax + 1];
  int entry = 0;
  int lineNumber = 0;
  while (entry < kPlotEntries && ReadSettingsLine(f, line, sizeof line)) {
    ++lineNumber;
    if (line[0] == ';') continue;
    PlotEntry& e = w->PlotterTable[entry++];
    // A blank line holds no values: its entry keeps what it had rather than a scale of 0 dB
    // per division.
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') continue;
    // The ranges of the spectrum settings editor (the offset has no upper limit there).
    e.RefLevelPlot = ClampFileValue(ReadDecimal(&p), -200, 200, kPlotterFile, lineNumber, "RefLevelPlot");
    e.RefPosPlot = ClampFileValue(ReadDecimal(&p), 0, 10, kPlotterFile, lineNumber, "RefPosPlot");
    e.PointDivPlot = ClampFileValue(ReadDecimal(&p), 1, 20, kPlotterFile, lineNumber, "PointDivPlot");
    float offset = ClampFileValue(ReadFloat(&p), 0.0f, FLT_MAX, kPlotterFile, lineNumber, "OffsetPlot");
    e.OffsetPlot = static_cast<double>(offset);
  }
  fclose(f);
  return true;
}

double LoadOffsetBanda(Works* w) {
  int band = SearchBandaIdx(w);
  if (band < 0) return 0.0;
  return w->PlotterTable[band].OffsetPlot.load();
}
