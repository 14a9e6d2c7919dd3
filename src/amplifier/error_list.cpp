// The error list: the active alarm, warning and link-failure codes in order of arrival, their levels and texts, under one lock.
#include "amplifier/error_list.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "record/setup_text.h"
#include "record/works.h"
#include "platform/log.h"

namespace {

// Every change of the list, its count, the descriptors' details and protFlags happens under it.
std::recursive_mutex g_errMutex;

// The level is a set of bits, not a rank: AddErrore turns 2 into protFlags bit 1 and 4 into
// protFlags bit 4. So 6 sets both and 0 sets neither.
struct ErrorText {
  int code;
  uint8_t level;
  const char* title;
  const char* detail;
};

// Rows are placed by their code, so their order is free. InitErrorTable indexes with that code
// unchecked, so it must fit errTable.
const ErrorText kErrorTexts[] = {
    {kErrBoardTempAlarm, 2, "1-High", "temperature"},
    {kErrHighSwr, 3, "HI SWR", "error"},
    {kErrBoardTempLimit, 1, "1-High", "temperature"},
    {kErrInputPower, 3, "PWR IN", "error"},
    {kErrComm, 4, "Comm", "warn "},
    {kErrRemoteUsb, 4, "Remote warn", "Usb"},
    {kErrAudioMissing, 4, "Audio", "not found"},
    {kErrNebMode, 4, "NEB mode", "not activated"},
    {kErrNebExtIo, 4, "NEB EXTIO", "warning"},
    {kErrAudioRead, 0, "Audio read", "warning"},
    {kErrAudioWrite, 0, "Audio write", "warning"},
    {kErrWebSocket, 0, "Web socket", "warning"},
    {kErrTuneTimeout, 4, "Auto Tune", "timeout"},
    {kErrTuneSwrWarning, 4, "Auto Tune", "SWR warning"},
    {kErrTuneNebAborts, 4, "Auto Tune", "NEB aborts"},
    {kErrAmpAlarm, 3, "Error", "---"},
    {kErrMicroReset, 4, "Micro Reset", "warning"},
    {kErrCmdNotAvailable, 4, "CMD not", "available"},
    {kErrTuneMaxSwr, 4, "Auto Tune", "Max SWR"},
    {kErrBandStandby, 6, "Band warn", "StdBy"},
    {kErrRemoteCat, 4, "Remote warn", "Cat"},
    {kErrHeatsinkTempAlarm, 2, "2-High", "temperature"},
    {kErrHeatsinkTempLimit, 1, "2-High", "temperature"},
    {kErrBoardTempWarning, 2, "2-Warning", "temperature"},
    {kErrHeatsinkTempWarning, 2, "2-Warning", "temperature"},
    {kErrExtIoOpen, 1, "Error Open", ""},
    {kErrSocketClose, 1, "Error", "Soket Close"},
    {kErrTuneLowPower, 2, "Auto Tune", "Low Pwr"},
    {kErrPowerMicroComm, 4, "Comm", "Err PW"},
    {kErrNoCalibration, 0, "Calib warn", "this freq"},
};

static_assert(kLastErrorCode < static_cast<int>(sizeof(AmpState::errTable) / sizeof(AmpState::errTable[0])));

bool Valid(int code) { return code >= 0 && code <= kLastErrorCode; }

void CopyText(char (&dst)[30], const char* src) { snprintf(dst, sizeof dst, "%s", src); }

// The caller holds g_errMutex. errCount bounds the search because 0 is itself a code
// (kErrBoardTempAlarm), not an end mark.
int IndexOf(Works* w, int code) {
  for (int i = 0; i < w->errCount; ++i)
    if (w->errList[i] == code) return i;
  return -1;
}

// Needs an index below errCount. Shifting keeps the order of arrival: {4, 1, 12} without index 0
// becomes {1, 12, 0} with a count of 2.
void RemoveAt(Works* w, int index) {
  for (int i = index; i + 1 < w->errCount; ++i) w->errList[i] = w->errList[i + 1];
  w->errList[w->errCount - 1] = 0;
  --w->errCount;
}

// Under g_errMutex; one atomic step all the same, so that no bit set meanwhile is lost.
void ClearProtFlagBits(Works* w, uint8_t bits) { w->protFlags.fetch_and(static_cast<uint8_t>(~bits)); }

// Deletes every listed code whose level matches (all codes when levelMask is 0), keeping kErrExtIoOpen.
void DeleteListed(Works* w, uint8_t levelMask) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  // No step forward after a removal: the next code has just moved into slot i.
  for (int i = 0; i < w->errCount;) {
    int code = w->errList[i];
    bool matches = levelMask == 0 || (w->errTable[code].level & levelMask) != 0;
    if (code != kErrExtIoOpen && matches) {
      LogProgress("Del temp err: %i (%i , %i)\n", code, i, w->errCount);
      RemoveAt(w, i);
    } else {
      ++i;
    }
  }
}

}  // namespace

void InitErrorTable(Works* w) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  for (ErrorDescriptor& d : w->errTable) d = ErrorDescriptor{};
  for (const ErrorText& t : kErrorTexts) {
    w->errTable[t.code].level = t.level;
    CopyText(w->errTable[t.code].line1, t.title);
    CopyText(w->errTable[t.code].line2, t.detail);
  }
  // The detail of the EXT IO open failure names the port.
  if (w->setup != nullptr) CopyText(w->errTable[kErrExtIoOpen].line2, w->setup->SerPort);
}

// A code already listed keeps its place and sets no flags again; it has to be deleted before a new
// raise can.
void AddErrore(Works* w, int code) {
  // While bit 1 of errorFlags is set, no code is added.
  if (!Valid(code) || (w->errorFlags.load() & 1) != 0) return;
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  if (IndexOf(w, code) >= 0 || w->errCount >= kErrorCodes) return;
  w->errList[w->errCount++] = code;
  LogProgress("Add: N: %i err:%i\n", w->errCount, code);
  uint8_t level = w->errTable[code].level;
  if ((level & 2) != 0 && (w->protFlags.load() & 1) == 0) {
    w->protFlags |= 1;
    LogProgress(" -->set protezione 0x%x\n", w->protFlags.load());
  }
  if ((level & 4) != 0 && (w->protFlags.load() & 4) == 0) {
    w->protFlags |= 4;
    LogProgress(" -->tasto reset errore 0x%x\n", w->protFlags.load());
  }
}

// Leaves protFlags as they are; DeleteEndedErrors is the variant that also settles bit 4.
void DeleteErrore(Works* w, int code) {
  if (code == kErrExtIoOpen) return;
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  int index = IndexOf(w, code);
  if (index < 0) return;
  RemoveAt(w, index);
  LogProgress("Del ERROR: N: %i err:%i\n", w->errCount, code);
}

// Bit 4 of protFlags falls only when no listed code still has level bit 4. With 4 and 12 listed,
// ending 4 alone keeps it; ending both clears it.
void DeleteEndedErrors(Works* w, std::initializer_list<int> codes) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  for (int code : codes) DeleteErrore(w, code);
  for (int i = 0; i < w->errCount; ++i)
    if ((w->errTable[w->errList[i]].level & 4) != 0) return;
  ClearProtFlagBits(w, 4);
}

// Acts only when bit 2 of protFlags is set, then drops bits 1 and 2 together: 7 becomes 4, while 5
// stays 5. The list is not touched.
void ClearProtectionAfterReset(Works* w) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  if ((w->protFlags.load() & 2) != 0) ClearProtFlagBits(w, 3);
}

int ExistError(Works* w, int code) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  return IndexOf(w, code) >= 0 ? 1 : 0;
}

// Gives the oldest code; -1 means none, since 0 is a code.
int ExistAnError(Works* w) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  return w->errCount > 0 ? w->errList[0] : -1;
}

// The caller must keep the returned lock, as dropping it releases the list at once. The mutex is
// recursive, so the holder can still call the other functions here.
std::unique_lock<std::recursive_mutex> HoldErrorList() { return std::unique_lock<std::recursive_mutex>(g_errMutex); }

// The text is cut to 29 characters and outlives the deletion of the code, until the next call or
// InitErrorTable.
void SetErrorDetail(Works* w, int code, const char* detail) {
  if (!Valid(code)) return;
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  CopyText(w->errTable[code].line2, detail);
}

int CopyErrorList(Works* w, int32_t (&codes)[kErrorCodes]) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  // Unused slots read 0, the same as kErrBoardTempAlarm, so only the returned count tells how many
  // are real.
  for (int i = 0; i < kErrorCodes; ++i) codes[i] = i < w->errCount ? w->errList[i] : 0;
  return w->errCount;
}

ErrorDescriptor CopyErrorDescriptor(Works* w, int code) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  return Valid(code) ? w->errTable[code] : ErrorDescriptor{};
}

// Level 6 matches this mask too, so kErrBandStandby goes as well. protFlags bit 4 stays set.
void VerifyWarningTemporanei(Works* w) { DeleteListed(w, 4); }

void ClearResetKeyWarnings(Works* w) {
  // One lock spans both steps; otherwise a warning added between them would stay listed with its
  // flag cleared.
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  DeleteListed(w, 4);
  ClearProtFlagBits(w, 4);
}

// Mask 0 matches every level, so only kErrExtIoOpen survives; protFlags stay unchanged.
void VerifyWarningTemporaneiDopoResetBias(Works* w) { DeleteListed(w, 0); }
