// The filter settings page (the filter list and editor): the eight band filters, the edit copy of the selected one, the result of the last save.
#include <cstdio>

#include "record/works.h"
#include "panel/pages.h"
#include "panel/screen_draw.h"

// Reads the selection, field and edit state once before the loop, so all rows of one pass are
// drawn against the same choice.
void DrawFilterPage(Works* w) {
  FrameBuffer* fb = w->fbScreen;
  PageText(fb, kSlotBold24, 250, 50, "FILTER SETTINGS", kOrange);
  PageText(fb, kSlotRegular20, 50, 100, "N    Start (Hz)                 Stop(Hz)                   Enabled", kWhite);
  bool editing = w->screen.load() == Screen::FilterEdit;
  int selected = w->FilterRow.load();
  int field = w->FilterField.load();
  constexpr int kCellX[3] = {90, 290, 490};
  for (int i = 0; i < kFilterEntries; ++i) {
    // Rows are 22 pixels apart: i = 2 gives y = 174 and is shown as number 3.
    int y = 130 + 22 * i;
    Colour c = i == selected ? kOrange : kWhite;
    bool edited = editing && i == selected;
    // The selected row shows the edit copy while editing, so changed values are visible although
    // the table still holds its own.
    int32_t start = edited ? w->FilterEditStart.load() : w->FilterTable[i].Fstart.load();
    int32_t stop = edited ? w->FilterEditStop.load() : w->FilterTable[i].Fstop.load();
    uint8_t on = edited ? w->FilterEditEnabled.load() : w->FilterTable[i].enabled.load();
    // Sixteen bytes hold the longest int32_t text, 11 characters and the NUL.
    char cells[3][16], number[8];
    snprintf(number, sizeof number, "%i", i + 1);
    snprintf(cells[0], sizeof cells[0], "%d", start);
    snprintf(cells[1], sizeof cells[1], "%d", stop);
    snprintf(cells[2], sizeof cells[2], "%s", on == 1 ? "On" : "Off");
    PageText(fb, kSlotRegular20, 50, y, number, c);
    // Field 0 is start, 1 stop, 2 enabled; only the edited row marks it red.
    for (int k = 0; k < 3; ++k) PageText(fb, kSlotRegular20, kCellX[k], y, cells[k], edited && k == field ? kRed : c);
  }
  // Stays a single space for any result other than 1 to 3.
  const char* message = " ";
  switch (w->FilterEditResult.load()) {
    case 1: message = "FILTER MODIFIED!"; break;
    case 2: message = "ERROR: set Start < Stop!"; break;
    case 3: message = "NOT SAVED: Frequency Error!"; break;
    default: break;
  }
  PageText(fb, kSlotRegular20, 250, 380, message, kOrange);
}
