// The pages drawn over the background by the soft-key bar's pass: parameter area, menu, tables, info, errors, transmit mark.
#pragma once

#include "record/panel_state.h"

struct Works;
struct TransceiverParams;

// The page of the open screen: shutdown and update messages, the menu list and editor, the
// memory table, filter and spectrum settings pages, or the work screen's parameter area; with
// boxesInBackground without the parameter area's boxes, which PutWorkBoxesInBackground keeps
// in the background.
void DrawParameters(Works* works, bool boxesInBackground = false);
// True when DrawParameters shows the work screen's parameter area.
bool WorkParametersShown(Works* works);
// Keeps the parameter area's status boxes and its temperatures and supply drawn into the
// background while the area is shown (and out of it while not), redrawn there only when one of
// their texts or the background picture changed; the pass's restore then brings them along.
void PutWorkBoxesInBackground(Works* works);
// The menu list and the item editor with the UI update line.
void DrawMenuPage(Works* works);
// The screen is the menu list or the item editor, which draw the menu page.
constexpr bool MenuPageOpen(Screen s) { return s == Screen::MenuList || s == Screen::MenuEdit; }
void DrawMemoryTablePage(Works* works);
void DrawFilterPage(Works* works);
void DrawSpectrumSettingsPage(Works* works);
// Status boxes, temperatures and supply (left out with boxesInBackground), notice line, tuner
// message and debug readouts.
void DrawWorkParameters(Works* works, bool boxesInBackground);
// The info page, while it is open (ScreenFlags bit 0); may switch the EXT IO link on.
void ViewStatusInfo(Works* works, const TransceiverParams* params);
// Up to six error boxes over the soft-key bar, the oldest shown on the right.
void DrawError(Works* works);
// One error box between columns x0 and x1 for the error at position slot of the list.
void DrawTastoErrore(Works* works, int x0, int x1, int slot);
// The red "TX" mark of the meter layouts while the amplifier transmits.
void ViewStatusTX(Works* works);
