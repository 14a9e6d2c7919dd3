// The soft-key bar and the run-time labels written into the label sets of the screens.
#pragma once

#include "record/panel_state.h"

struct Works;
struct TransceiverParams;

// Interface names by ModeWorkIdx, filter editor steps.
extern const char MODEwork[3][12];

// Rewrites one line (1 or 2) of key 1..6 of a screen's label set whole, under the labels' lock,
// so that a pass never draws a half-written label. Out-of-range arguments are ignored.
void SetKeyLabel(Screen screen, int key, int line, const char* text);

// Draws the whole user-interface layer of one pass into the draw frame: key boxes, hold marks,
// labels, the parameter area, error boxes, info page, transmit indicator. params is the
// supervisor's copy of the transceiver parameters (for the info page).
void LoadButtons(Works* works, const TransceiverParams* params);

// The work screen's form of LoadButtons, in two steps. First, before the pass restores its draw
// frame: brings the labels up to date and keeps the soft-key bar of the open screen (key boxes,
// hold marks, labels) drawn into the background frame, redrawn there only when its labels, its
// flags or the background picture changed; the restore then brings it along.
void PutSoftKeyBarInBackground(Works* works);
// Then, over the restored frame, the rest of the user-interface layer: the parameter area, error
// boxes, info page and transmit indicator.
void DrawPageLayer(Works* works, const TransceiverParams* params);

// Label functions: each rewrites its label only while its screen is open.
void SetAttenuatorLabel(Works* works);
void SetModeWorkLabel(Works* works);
void SetFilterStepLbl(Works* works);
void LabelByPassATU(Works* works);
void LabelByPassNova(Works* works, const char* text);
void LabelSAVEATU(Works* works);
void LblCOPY(Works* works);
void LblRESET(Works* works);
void LblMenuAntenna(Works* works);
void ImpostaLblManuale(Works* works);

// Copies the interface name MODEwork[index] into dst (room for 12 characters).
void GetLblInterface(int index, char* dst);

// 1 when the error list holds an error the VIEW key acknowledges (key 6 shows "RESET").
int VerifyError(Works* works);
