// The keys of the filter list and editor and of the spectrum settings list and editor. Edits go to
// a copy; SAVE writes the table and its file.
#include <algorithm>

#include "record/works.h"
#include "panel/panel_keys.h"
#include "panel/parameter_edit.h"
#include "panel/service_actions.h"
#include "panel/work_image.h"
#include "tuner/filter_table.h"
#include "tuner/plot_table.h"

namespace {

// Leaves an editor list for the menu list when its ScreenFlags bit is set.
void EscToMenu(Works* w, uint8_t bit) {
  // Does nothing unless the caller's bit is set. The atomic fetch_and clears that one bit and
  // keeps the others, even if another thread changes them meanwhile.
  if ((w->ScreenFlags.load() & bit) == 0) return;
  w->ScreenFlags.fetch_and(static_cast<uint8_t>(~bit));
  SetWorkImg(w);
  w->screen = Screen::MenuList;
}

// Moves an index within 0..last, last included, and wraps at both ends: with last = 3, 3 + 1 gives
// 0 and 0 - 1 gives 3. An overshoot is not carried over, so this suits steps of one.
int Ring(int value, int delta, int last) {
  value += delta;
  if (value < 0) return last;
  if (value > last) return 0;
  return value;
}

void FilterListKeys(Works* w, int key) {
  switch (static_cast<FilterListKey>(key)) {
    case FilterListKey::Esc: EscToMenu(w, kViewFilters); break;
    case FilterListKey::Up:
    case FilterListKey::Down:
      w->FilterRow = Ring(w->FilterRow.load(), key == KeyNumber(FilterListKey::Up) ? -1 : 1, kFilterEntries - 1);
      // A new row starts editing at its first field with the first step size. Entering the same
      // row again keeps the field, since Back resets only the step.
      w->FilterField = 0;
      w->FilterStep = 0;
      break;
    case FilterListKey::Enter: {
      // Save clamps the row the same way, so the entry copied here is the one written back.
      int row = std::clamp(w->FilterRow.load(), 0, kFilterEntries - 1);
      // A refusal left from an earlier edit would otherwise block Save on this fresh copy.
      w->FilterEditResult = 0;
      w->FilterEditStart = w->FilterTable[row].Fstart.load();
      w->FilterEditStop = w->FilterTable[row].Fstop.load();
      w->FilterEditEnabled = w->FilterTable[row].enabled.load();
      w->screen = Screen::FilterEdit;
      break;
    }
    default: break;
  }
}

void FilterEditKeys(Works* w, int key) {
  int32_t stepHz = StepFilterVal[std::clamp(w->FilterStep.load(), 0, 3)];
  switch (static_cast<FilterEditKey>(key)) {
    case FilterEditKey::Back:
      w->FilterStep = 0;
      w->FilterEditResult = 0;
      w->screen = Screen::FilterList;
      break;
    // Three fields in turn: 0 start, 1 stop, 2 enabled.
    case FilterEditKey::Next: w->FilterField = Ring(w->FilterField.load(), 1, 2); break;
    case FilterEditKey::Step: w->FilterStep = Ring(w->FilterStep.load(), 1, 3); break;
    case FilterEditKey::Minus:
    case FilterEditKey::Plus: {
      bool up = key == KeyNumber(FilterEditKey::Plus);
      // Cleared first and judged again below, so a step that puts start and stop back in order
      // lifts the block on Save.
      w->FilterEditResult = 0;
      // Wider arithmetic: a start near the top of the range stepped up must not wrap round.
      auto stepped = [&](int32_t v) {
        int64_t n = static_cast<int64_t>(v) + (up ? stepHz : -stepHz);
        // Limits the result to 0..INT32_MAX: 500 stepped down by 1000 gives 0, not -500.
        return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
      };
      switch (w->FilterField.load()) {
        case 0: w->FilterEditStart = stepped(w->FilterEditStart.load()); break;
        case 1: w->FilterEditStop = stepped(w->FilterEditStop.load()); break;
        // Plus and Minus both toggle the enabled field; a nonzero value becomes 0.
        default: w->FilterEditEnabled = w->FilterEditEnabled.load() != 0 ? 0 : 1; break;
      }
      // Equal start and stop are accepted; only a stop below the start gives 2, which makes Save
      // refuse.
      if (w->FilterEditStop.load() < w->FilterEditStart.load()) w->FilterEditResult = 2;
      break;
    }
    case FilterEditKey::Save: {
      // Both 2 and 3 refuse, so pressing Save again changes nothing until a Plus or Minus leaves
      // the pair in order.
      if (w->FilterEditResult.load() >= 2) {
        w->FilterEditResult = 3;
        break;
      }
      int row = std::clamp(w->FilterRow.load(), 0, kFilterEntries - 1);
      w->FilterTable[row].Fstart = w->FilterEditStart.load();
      w->FilterTable[row].Fstop = w->FilterEditStop.load();
      w->FilterTable[row].enabled = w->FilterEditEnabled.load();
      SetFilterFromfreq(w);
      bool saved = SaveTabFiltri(w);
      NoteSave(w, saved, kSaveFailFilters);
      // The table in memory holds the edit either way; a file that was not replaced shows the
      // save notice instead of "FILTER MODIFIED!".
      w->FilterEditResult = saved ? 1 : 0;
      break;
    }
    default: break;
  }
}

void PlotListKeys(Works* w, int key) {
  switch (static_cast<SpectrumListKey>(key)) {
    case SpectrumListKey::Esc: EscToMenu(w, kViewSpectrum); break;
    case SpectrumListKey::SetDefault:
      // Acts on the table at once, without passing through the edit copy. The arguments are level
      // 0, position 10, division 10 and offset 0.
      InitPlotterTab(w, 0, 10, 10, 0.0);
      NoteSave(w, SavePlotterFile(w), kSaveFailPlotter);
      break;
    case SpectrumListKey::Up:
    case SpectrumListKey::Down:
      w->PlotRow = Ring(w->PlotRow.load(), key == KeyNumber(SpectrumListKey::Up) ? -1 : 1, kPlotEntries - 1);
      w->PlotField = 0;
      break;
    // Bit 0x80 set means Single, clear means All. Toggling it leaves the table alone; it decides
    // what the editor's Save writes.
    case SpectrumListKey::Type: w->PlotFlags.fetch_xor(0x80); break;
    case SpectrumListKey::Enter: {
      const PlotEntry& e = w->PlotterTable[std::clamp(w->PlotRow.load(), 0, kPlotEntries - 1)];
      // The editor changes only this copy, so leaving with Back drops the edits and the next Enter
      // reloads them from the table.
      w->PlotEditOffset = e.OffsetPlot.load();
      w->PlotEditLevel = e.RefLevelPlot.load();
      w->PlotEditPos = e.RefPosPlot.load();
      w->PlotEditDiv = e.PointDivPlot.load();
      w->screen = Screen::SpectrumEdit;
      break;
    }
    default: break;
  }
}

void PlotEditKeys(Works* w, int key) {
  switch (static_cast<SpectrumEditKey>(key)) {
    case SpectrumEditKey::Back: w->screen = Screen::SpectrumList; break;
    case SpectrumEditKey::Next: w->PlotField = Ring(w->PlotField.load(), 1, 3); break;
    case SpectrumEditKey::Minus:
    case SpectrumEditKey::Plus: {
      int d = key == KeyNumber(SpectrumEditKey::Plus) ? 1 : -1;
      switch (w->PlotField.load()) {
        // The offset has a floor of 0 but no upper limit here, unlike the other three fields. The
        // division stays at 1 or more.
        case 0: w->PlotEditOffset = std::max(0.0, w->PlotEditOffset.load() + d); break;
        case 1: w->PlotEditLevel = std::clamp(w->PlotEditLevel.load() + d, -200, 200); break;
        case 2: w->PlotEditPos = std::clamp(w->PlotEditPos.load() + d, 0, 10); break;
        default: w->PlotEditDiv = std::clamp(w->PlotEditDiv.load() + d, 1, 20); break;
      }
      break;
    }
    case SpectrumEditKey::Save:
      // In Single mode only the selected entry takes the copy.
      if ((w->PlotFlags.load() & 0x80) != 0) {
        PlotEntry& e = w->PlotterTable[std::clamp(w->PlotRow.load(), 0, kPlotEntries - 1)];
        e.OffsetPlot = w->PlotEditOffset.load();
        e.RefLevelPlot = w->PlotEditLevel.load();
        e.RefPosPlot = w->PlotEditPos.load();
        e.PointDivPlot = w->PlotEditDiv.load();
      } else {
        // In All mode the selected row plays no part. The offset goes last here, although it is
        // field 0 in the editor.
        InitPlotterTab(w, w->PlotEditLevel.load(), w->PlotEditPos.load(), w->PlotEditDiv.load(),
                       w->PlotEditOffset.load());
      }
      NoteSave(w, SavePlotterFile(w), kSaveFailPlotter);
      break;
    default: break;
  }
}

}  // namespace

// The same key number can mean different things on the list and in the editor, so the current
// screen picks the handler; other screens ignore the key. The else keeps an Enter that opens the
// editor from being handled again there as an editor key.
void FilterEditorKey(Works* w, int key) {
  if (w->screen.load() == Screen::FilterList) FilterListKeys(w, key);
  else if (w->screen.load() == Screen::FilterEdit) FilterEditKeys(w, key);
}

// Works like FilterEditorKey: one key press reaches at most one handler, even when that handler
// changes the screen.
void SpectrumEditorKey(Works* w, int key) {
  if (w->screen.load() == Screen::SpectrumList) PlotListKeys(w, key);
  else if (w->screen.load() == Screen::SpectrumEdit) PlotEditKeys(w, key);
}
