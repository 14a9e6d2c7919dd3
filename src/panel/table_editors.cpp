// The keys of the filter list and editor (screens 12, 13) and of the spectrum settings list and
// editor (screens 15, 16). Edits go to a copy; SAVE writes the table and its file.
#include <algorithm>

#include "record/works.h"
#include "panel/parameter_edit.h"
#include "panel/service_actions.h"
#include "panel/work_image.h"
#include "tuner/filter_table.h"
#include "tuner/plot_table.h"

namespace {

// Leaves an editor list for the menu list when its ScreenFlags bit is set.
void EscToMenu(Works* w, uint8_t bit) {
  if ((w->ScreenFlags.load() & bit) == 0) return;
  w->ScreenFlags.fetch_and(static_cast<uint8_t>(~bit));
  SetWorkImg(w);
  w->screen = 1;
}

int Ring(int value, int delta, int last) {
  value += delta;
  if (value < 0) return last;
  if (value > last) return 0;
  return value;
}

void FilterListKey(Works* w, int key) {
  switch (key) {
    case 1: EscToMenu(w, kViewFilters); break;
    case 3:
    case 4:
      w->FilterRow = Ring(w->FilterRow.load(), key == 3 ? -1 : 1, kFilterEntries - 1);
      w->FilterField = 0;
      w->FilterStep = 0;
      break;
    case 6: {
      int row = std::clamp(w->FilterRow.load(), 0, kFilterEntries - 1);
      w->FilterEditResult = 0;
      w->FilterEditStart = w->FilterTable[row].Fstart.load();
      w->FilterEditStop = w->FilterTable[row].Fstop.load();
      w->FilterEditEnabled = w->FilterTable[row].enabled.load();
      w->screen = 13;
      break;
    }
    default: break;
  }
}

void FilterEditKey(Works* w, int key) {
  int32_t stepHz = StepFilterVal[std::clamp(w->FilterStep.load(), 0, 3)];
  switch (key) {
    case 1:
      w->FilterStep = 0;
      w->FilterEditResult = 0;
      w->screen = 12;
      break;
    case 2: w->FilterField = Ring(w->FilterField.load(), 1, 2); break;
    case 3: w->FilterStep = Ring(w->FilterStep.load(), 1, 3); break;
    case 4:
    case 5: {
      bool up = key == 5;
      w->FilterEditResult = 0;
      // Wider arithmetic: a start near the top of the range stepped up must not wrap round.
      auto stepped = [&](int32_t v) {
        int64_t n = static_cast<int64_t>(v) + (up ? stepHz : -stepHz);
        return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
      };
      switch (w->FilterField.load()) {
        case 0: w->FilterEditStart = stepped(w->FilterEditStart.load()); break;
        case 1: w->FilterEditStop = stepped(w->FilterEditStop.load()); break;
        default: w->FilterEditEnabled = w->FilterEditEnabled.load() != 0 ? 0 : 1; break;
      }
      if (w->FilterEditStop.load() < w->FilterEditStart.load()) w->FilterEditResult = 2;
      break;
    }
    case 6: {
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

void PlotListKey(Works* w, int key) {
  switch (key) {
    case 1: EscToMenu(w, kViewSpectrum); break;
    case 2:
      InitPlotterTab(w, 0, 10, 10, 0.0);
      NoteSave(w, SavePlotterFile(w), kSaveFailPlotter);
      break;
    case 3:
    case 4:
      w->PlotRow = Ring(w->PlotRow.load(), key == 3 ? -1 : 1, kPlotEntries - 1);
      w->PlotField = 0;
      break;
    case 5: w->PlotFlags.fetch_xor(0x80); break;
    case 6: {
      const PlotEntry& e = w->PlotterTable[std::clamp(w->PlotRow.load(), 0, kPlotEntries - 1)];
      w->PlotEditOffset = e.OffsetPlot.load();
      w->PlotEditLevel = e.RefLevelPlot.load();
      w->PlotEditPos = e.RefPosPlot.load();
      w->PlotEditDiv = e.PointDivPlot.load();
      w->screen = 16;
      break;
    }
    default: break;
  }
}

void PlotEditKey(Works* w, int key) {
  switch (key) {
    case 1: w->screen = 15; break;
    case 2: w->PlotField = Ring(w->PlotField.load(), 1, 3); break;
    case 4:
    case 5: {
      int d = key == 5 ? 1 : -1;
      switch (w->PlotField.load()) {
        case 0: w->PlotEditOffset = std::max(0.0, w->PlotEditOffset.load() + d); break;
        case 1: w->PlotEditLevel = std::clamp(w->PlotEditLevel.load() + d, -200, 200); break;
        case 2: w->PlotEditPos = std::clamp(w->PlotEditPos.load() + d, 0, 10); break;
        default: w->PlotEditDiv = std::clamp(w->PlotEditDiv.load() + d, 1, 20); break;
      }
      break;
    }
    case 6:
      if ((w->PlotFlags.load() & 0x80) != 0) {
        PlotEntry& e = w->PlotterTable[std::clamp(w->PlotRow.load(), 0, kPlotEntries - 1)];
        e.OffsetPlot = w->PlotEditOffset.load();
        e.RefLevelPlot = w->PlotEditLevel.load();
        e.RefPosPlot = w->PlotEditPos.load();
        e.PointDivPlot = w->PlotEditDiv.load();
      } else {
        InitPlotterTab(w, w->PlotEditLevel.load(), w->PlotEditPos.load(), w->PlotEditDiv.load(),
                       w->PlotEditOffset.load());
      }
      NoteSave(w, SavePlotterFile(w), kSaveFailPlotter);
      break;
    default: break;
  }
}

}  // namespace

void FilterEditorKey(Works* w, int key) {
  if (w->screen.load() == 12) FilterListKey(w, key);
  else if (w->screen.load() == 13) FilterEditKey(w, key);
}

void SpectrumEditorKey(Works* w, int key) {
  if (w->screen.load() == 15) PlotListKey(w, key);
  else if (w->screen.load() == 16) PlotEditKey(w, key);
}
