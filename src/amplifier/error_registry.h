// The error registry: active alarm, warning and link-failure codes in order of arrival, and their recovery.
#pragma once

#include <cstdint>

#include "amplifier/amp_state.h"

struct Works;

// Fills errTable with the level, title and detail of every code. Called once at start, before
// the threads run, and again by the menu set-up.
void InitErrorTable(Works* works);

// Adds a code (ignored before the amplifier has confirmed CPFFFF, and when already listed);
// latches the protection or the reset-key flag as the code's level says.
void AddErrore(Works* works, int code);
// Removes a code (25 is never removed); later entries move up.
void DeleteErrore(Works* works, int code);
int ExistError(Works* works, int code);
// The first listed code, -1 when the list is empty.
int ExistAnError(Works* works);

// Rewrites the detail line of a code (the letters of a dropped command, the alarm source).
void SetErrorDetail(Works* works, int code, const char* detail);

// A consistent copy of the list for the display and the remote client. Returns the count.
int CopyErrorList(Works* works, int32_t (&codes)[kErrorCodes]);
// A consistent copy of one descriptor.
ErrorDescriptor CopyErrorDescriptor(Works* works, int code);

void VerifyWarningTemporanei(Works* works);
void VerifyWarningTemporaneiDopoResetBias(Works* works);
void ResetBiasCmd(Works* works);
void ClearDisplayError(Works* works);
void VerificaEsistonoErrori(Works* works);
void GestErroreRemote(Works* works);
void GestErrore(Works* works);
int GPIO_Errori(Works* works);
void GestErroreSerial(Works* works);
