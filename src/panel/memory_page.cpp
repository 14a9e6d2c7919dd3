// The memory table page and its row editor: the band rows of the loaded bank, the cursor row and cell.
#include <cstdio>

#include "record/shared_text.h"
#include "record/works.h"
#include "panel/labels.h"
#include "panel/menu_model.h"
#include "panel/pages.h"
#include "panel/screen_draw.h"

// Draws the loaded bank into the screen frame: a title, a header, then one line per band, 22
// pixels apart. The cursor is read once before the loop, so a pass marks a single row and cell
// even if the cursor moves meanwhile. The cursor row turns orange and its selected cell red.
void DrawMemoryTablePage(Works* w) {
  FrameBuffer* fb = w->fbScreen;
  char text[96], name[12];
  GetLblInterface(w->ModeWorkIdx.load(), name);
  snprintf(text, sizeof text, " Memory Table Bank %i - Interface: %s", w->NumBanco.load(), name);
  PageText(fb, kSlotBold24, 100, 50, text, kOrange);
  PageText(fb, kSlotRegular20, 50, 100, "N    Band    PwrIn    Att(dB)  AmpEnable    Ant       Atu", kWhite);
  int rows = w->NumBands.load();
  int cursorRow = w->BankRow.load();
  int cursorColumn = w->BankColumn.load();
  constexpr int kCellX[5] = {170, 250, 330, 480, 550};
  // A count above kMaxBands draws only the first kMaxBands rows.
  for (int i = 0; i < rows && i < kMaxBands; ++i) {
    const BandRow& row = w->BandTable[i];
    int y = 130 + 22 * i;
    Colour c = i == cursorRow ? kOrange : kWhite;
    snprintf(text, sizeof text, "%i", i + 1);
    PageText(fb, kSlotRegular20, 50, y, text, c);
    char label[sizeof row.label];
    ReadSharedText(label, row.label);
    PageText(fb, kSlotRegular20, 90, y, label, c);
    char cells[5][16];
    float pwr = row.PwrIn.load();
    // The test cuts down to whole tenths: 0.05 gives 50 / 100 = 0 and shows dashes, 0.5 gives 500
    // / 100 = 5 and shows 0.5.
    if (static_cast<int>(pwr * 1000) / 100 < 1)
      snprintf(cells[0], sizeof cells[0], "---");
    else
      snprintf(cells[0], sizeof cells[0], "%2.1f", static_cast<double>(pwr));
    bool enabled = row.AmpEnable.load() == 1;
    // The mask keeps the index in 0..3, so a stored 5 reads entry 1.
    snprintf(cells[1], sizeof cells[1], "%s", enabled ? AttVectStr[row.Att.load() & 3] : "---");
    snprintf(cells[2], sizeof cells[2], "%s", enabled ? "On" : "Off (StdBy)");
    snprintf(cells[3], sizeof cells[3], "%x", row.AntennaNr.load());
    snprintf(cells[4], sizeof cells[4], "%s", row.AtuOff.load() == 1 ? "Off" : "On");
    for (int k = 0; k < 5; ++k) {
      if (i == cursorRow && k == cursorColumn)
        PageText(fb, kSlotOblique24, kCellX[k], y, cells[k], kRed);
      else
        PageText(fb, kSlotRegular20, kCellX[k], y, cells[k], c);
    }
  }
}
