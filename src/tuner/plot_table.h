// The spectrum plot table: per-band reference level, position, scale and offset, and /opt/set/plotter.txt.
#pragma once

#include <cstdint>

struct Works;

// Sets all twelve entries to the same four values.
void InitPlotterTab(Works* works, int32_t reflevel, int32_t refpos, int32_t pointdiv, double offset);

// Writes the twelve entries to /opt/set/plotter.txt through the safe settings writer. False
// when the file was not replaced; the table in memory is unchanged either way.
bool SavePlotterFile(Works* works);

// Fills the entries in order from /opt/set/plotter.txt; entries without a line keep what they
// held, and so does the entry of a blank line. When the file cannot be opened, the table is
// rebuilt from the setup values (RefLevelPlot, RefPosPlot, PointDivPlot, OffsetPlot) and
// written, so that the file exists afterwards; false is returned then.
bool LoadPlotterFile(Works* works);

// OffsetPlot of the current band's entry, 0.0 when freqHz lies in no band.
double LoadOffsetBanda(Works* works);
