// The spectrum settings page (the spectrum settings list and editor): the configuration type and the plot settings of every band, the edit copy of the selected one.
#include <cstdio>

#include "record/shared_text.h"
#include "record/works.h"
#include "panel/pages.h"
#include "panel/screen_draw.h"

// Redraws the whole table from shared atomics on each call, one row per plot entry, with the
// selected row in orange. While the editor screen is up, that row shows the PlotEdit copy instead
// of the table, so changes are visible before Save stores them.
void DrawSpectrumSettingsPage(Works* w) {
  FrameBuffer* fb = w->fbScreen;
  PageText(fb, kSlotBold24, 250, 50, "SPECTRUM SETTING", kOrange);
  PageText(fb, kSlotRegular20, 30, 100, "Config Type", kWhite);
  PageText(fb, kSlotRegular20, 200, 100,
           (w->PlotFlags.load() & 0x80) != 0 ? "Single  (Set different values for each band)"
                                             : "All     (Set all bands with the same value)",
           kWhite);
  PageText(fb, kSlotRegular20, 50, 130, "Band      Offset(dBm)      Lev(dBm)      Pos             Div", kOrange);
  bool editing = w->screen.load() == Screen::SpectrumEdit;
  int selected = w->PlotRow.load();
  int field = w->PlotField.load();
  constexpr int kCellX[4] = {190, 310, 430, 550};
  for (int i = 0; i < kPlotEntries; ++i) {
    // Rows are 22 pixels apart: entry 0 sits at y 150, entry 3 at 150 + 66 = 216.
    int y = 150 + 22 * i;
    Colour c = i == selected ? kOrange : kWhite;
    bool edited = editing && i == selected;
    const PlotEntry& p = w->PlotterTable[i];
    char cells[4][16];
    // The offset is floating point; the cast drops its fraction, so 2.7 shows as 2.
    snprintf(cells[0], sizeof cells[0], "%d", static_cast<int>(edited ? w->PlotEditOffset.load() : p.OffsetPlot.load()));
    snprintf(cells[1], sizeof cells[1], "%d", edited ? w->PlotEditLevel.load() : p.RefLevelPlot.load());
    snprintf(cells[2], sizeof cells[2], "%d", edited ? w->PlotEditPos.load() : p.RefPosPlot.load());
    snprintf(cells[3], sizeof cells[3], "%d", edited ? w->PlotEditDiv.load() : p.PointDivPlot.load());
    char label[sizeof w->BandTable[0].label] = "Other";
    // The last plot entry has no band label to read, so it keeps "Other".
    if (i < kPlotEntries - 1) ReadSharedText(label, w->BandTable[i].label);
    PageText(fb, kSlotRegular20, 50, y, label, c);
    // Red marks just the cell that Plus and Minus will change.
    for (int k = 0; k < 4; ++k) PageText(fb, kSlotRegular20, kCellX[k], y, cells[k], edited && k == field ? kRed : c);
  }
}
