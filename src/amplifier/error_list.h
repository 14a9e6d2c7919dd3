// The error list: the active alarm, warning and link-failure codes in order of arrival, their levels and texts, under one lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "record/amp_state.h"
#include "amplifier/error_codes.h"

struct Works;

// Fills errTable with the level, title and detail of every code. Called once at start, before
// the threads run, and again by the menu set-up.
void InitErrorTable(Works* works);

// Adds a code (ignored before the amplifier has confirmed CPFFFF, and when already listed);
// latches the protection or the reset-key flag as the code's level says.
void AddErrore(Works* works, int code);
// Removes a code (kErrExtIoOpen is never removed); later entries move up.
void DeleteErrore(Works* works, int code);
int ExistError(Works* works, int code);
// Removes the codes of conditions that have ended by themselves; when no listed code still
// needs the reset key, its flag (bit 2 of protFlags) is lowered too, since nothing is left to
// acknowledge.
void DeleteEndedErrors(Works* works, std::initializer_list<int> codes);
// Once a requested protection reset is confirmed (bit 1 of protFlags), lowers bits 0 and 1.
// Done under the list's lock, so that a flag raised by AddErrore meanwhile is kept.
void ClearProtectionAfterReset(Works* works);
// The first listed code, -1 when the list is empty.
int ExistAnError(Works* works);

// Holds the list's lock for the caller's scope: a sequence of reads and changes of the list and
// protFlags that no other thread interleaves (the lock is recursive: the holder may call the
// list's operations meanwhile).
std::unique_lock<std::recursive_mutex> HoldErrorList();

// Rewrites the detail line of a code (the letters of a dropped command, the alarm source).
void SetErrorDetail(Works* works, int code, const char* detail);

// A consistent copy of the list for the display and the remote client. Returns the count.
int CopyErrorList(Works* works, int32_t (&codes)[kErrorCodes]);
// A consistent copy of one descriptor.
ErrorDescriptor CopyErrorDescriptor(Works* works, int code);

// Deletes every listed code that needs the reset key (level bit 2).
void VerifyWarningTemporanei(Works* works);
// Deletes those codes and lowers the reset-key flag, both under the list's lock.
void ClearResetKeyWarnings(Works* works);
// Deletes every listed code but kErrExtIoOpen.
void VerifyWarningTemporaneiDopoResetBias(Works* works);
