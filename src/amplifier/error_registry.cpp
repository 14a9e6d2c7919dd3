// The error registry: active alarm, warning and link-failure codes in order of arrival, and their recovery.
#include "amplifier/error_registry.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "amplifier/command_queue.h"
#include "amplifier/linear.h"
#include "core/setup_text.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"

namespace {

// Every change of the list, its count, the descriptors' details and protFlags happens under it.
std::recursive_mutex g_errMutex;

// level is tested bit by bit: value 4 marks codes the reset key clears, value 2 those that latch
// protection, and value 1 has no effect in this file.
struct ErrorText {
  int code;
  uint8_t level;
  const char* title;
  const char* detail;
};

// Codes 11 and 26 have no row and keep the default descriptor InitErrorTable gives them. Rows can
// stand in any order, as each carries its own code.
const ErrorText kErrorTexts[] = {
    {0, 2, "1-High", "temperature"},  {1, 3, "HI SWR", "error"},        {2, 1, "1-High", "temperature"},
    {3, 3, "PWR IN", "error"},        {4, 4, "Comm", "warn "},          {5, 4, "Remote warn", "Usb"},
    {6, 4, "Audio", "not found"},     {7, 4, "NEB mode", "not activated"}, {8, 4, "NEB EXTIO", "warning"},
    {9, 0, "Audio read", "warning"},  {10, 0, "Audio write", "warning"}, {12, 4, "Auto Tune", "timeout"},
    {13, 4, "Auto Tune", "SWR warning"}, {14, 4, "Auto Tune", "NEB aborts"}, {15, 3, "Error", "---"},
    {16, 4, "Micro Reset", "warning"}, {17, 4, "CMD not", "available"}, {18, 4, "Auto Tune", "Max SWR"},
    {19, 6, "Band warn", "StdBy"},    {20, 4, "Remote warn", "Cat"},    {21, 2, "2-High", "temperature"},
    {22, 1, "2-High", "temperature"}, {23, 2, "2-Warning", "temperature"}, {24, 2, "2-Warning", "temperature"},
    {25, 1, "Error Open", ""},        {27, 2, "Auto Tune", "Low Pwr"},
};

bool Valid(int code) { return code >= 0 && code < kErrorCodes; }

// dst must be exactly 30 chars. Longer text is cut to 29 and still terminated; passing it through
// "%s" keeps a percent sign in a port name or detail from being read as a format.
void CopyText(char (&dst)[30], const char* src) { snprintf(dst, sizeof dst, "%s", src); }

int IndexOf(Works* w, int code) {
  for (int i = 0; i < w->errCount; ++i)
    if (w->errList[i] == code) return i;
  return -1;
}

// Shifting, rather than moving the last entry into the gap, keeps the order of arrival, on which
// ExistAnError relies when it reports slot 0 as the first code. The index must be below errCount.
void RemoveAt(Works* w, int index) {
  for (int i = index; i + 1 < w->errCount; ++i) w->errList[i] = w->errList[i + 1];
  w->errList[w->errCount - 1] = 0;
  --w->errCount;
}

// Under g_errMutex; one atomic step all the same, so that no bit set meanwhile is lost.
void ClearProtFlagBits(Works* w, uint8_t bits) { w->protFlags.fetch_and(static_cast<uint8_t>(~bits)); }

// Deletes every listed code whose level matches (all codes when levelMask is 0), keeping 25.
void DeleteListed(Works* w, uint8_t levelMask) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  for (int i = 0; i < w->errCount;) {
    int code = w->errList[i];
    // Mask 4 takes level 6 as well as level 4, so code 19 goes with the reset-key warnings, while
    // the protection flag it latched stays up.
    bool matches = levelMask == 0 || (w->errTable[code].level & levelMask) != 0;
    if (code != 25 && matches) {
      LogProgress("Del temp err: %i (%i , %i)\n", code, i, w->errCount);
      RemoveAt(w, i);
    } else {
      ++i;
    }
  }
}

}  // namespace

// Starting from default descriptors also discards details written by SetErrorDetail. Listed codes
// and protFlags are untouched, so a second call refreshes only levels and texts.
void InitErrorTable(Works* w) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  for (ErrorDescriptor& d : w->errTable) d = ErrorDescriptor{};
  for (const ErrorText& t : kErrorTexts) {
    w->errTable[t.code].level = t.level;
    CopyText(w->errTable[t.code].line1, t.title);
    CopyText(w->errTable[t.code].line2, t.detail);
  }
  // The detail of the EXT IO open failure names the port.
  if (w->setup != nullptr) CopyText(w->errTable[25].line2, w->setup->SerPort);
}

void AddErrore(Works* w, int code) {
  // While bit 0 of errorFlags is set, a code is discarded, not held for later.
  if (!Valid(code) || (w->errorFlags.load() & 1) != 0) return;
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  if (IndexOf(w, code) >= 0 || w->errCount >= kErrorCodes) return;
  w->errList[w->errCount++] = code;
  LogProgress("Add: N: %i err:%i\n", w->errCount, code);
  uint8_t level = w->errTable[code].level;
  // Code 19 (level 6) takes protFlags from 0 to 1 here and to 5 below; code 2 (level 1) leaves it
  // at 0.
  if ((level & 2) != 0 && (w->protFlags.load() & 1) == 0) {
    w->protFlags |= 1;
    LogProgress(" -->set protezione 0x%x\n", w->protFlags.load());
  }
  if ((level & 4) != 0 && (w->protFlags.load() & 4) == 0) {
    w->protFlags |= 4;
    LogProgress(" -->tasto reset errore 0x%x\n", w->protFlags.load());
  }
}

// protFlags stays as it is, even when the last code that raised a flag goes; DeleteEndedErrors and
// the reset functions lower the flags.
void DeleteErrore(Works* w, int code) {
  if (code == 25) return;
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  int index = IndexOf(w, code);
  if (index < 0) return;
  RemoveAt(w, index);
  LogProgress("Del ERROR: N: %i err:%i\n", w->errCount, code);
}

void DeleteEndedErrors(Works* w, std::initializer_list<int> codes) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  for (int code : codes) DeleteErrore(w, code);
  for (int i = 0; i < w->errCount; ++i)
    if ((w->errTable[w->errList[i]].level & 4) != 0) return;
  ClearProtFlagBits(w, 4);
}

void ClearProtectionAfterReset(Works* w) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  if ((w->protFlags.load() & 2) != 0) ClearProtFlagBits(w, 3);
}

int ExistError(Works* w, int code) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  return IndexOf(w, code) >= 0 ? 1 : 0;
}

int ExistAnError(Works* w) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  return w->errCount > 0 ? w->errList[0] : -1;
}

std::unique_lock<std::recursive_mutex> HoldErrorList() { return std::unique_lock<std::recursive_mutex>(g_errMutex); }

// The text belongs to the code, not to its list entry, and outlives deletion until it is
// rewritten. GestRetrayCMD sets it before AddErrore, so a newly listed code already has its
// detail.
void SetErrorDetail(Works* w, int code, const char* detail) {
  if (!Valid(code)) return;
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  CopyText(w->errTable[code].line2, detail);
}

int CopyErrorList(Works* w, int32_t (&codes)[kErrorCodes]) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  for (int i = 0; i < kErrorCodes; ++i) codes[i] = i < w->errCount ? w->errList[i] : 0;
  return w->errCount;
}

// Returned by value, so a concurrent SetErrorDetail cannot change the text while the caller reads
// it; an invalid code gives a default descriptor.
ErrorDescriptor CopyErrorDescriptor(Works* w, int code) {
  std::lock_guard<std::recursive_mutex> lock(g_errMutex);
  return Valid(code) ? w->errTable[code] : ErrorDescriptor{};
}

void VerifyWarningTemporanei(Works* w) { DeleteListed(w, 4); }

void VerifyWarningTemporaneiDopoResetBias(Works* w) { DeleteListed(w, 0); }

void ResetBiasCmd(Works* w) {
  if (w->ampState2.load() != 0 || (w->ampState1.load() & 2) != 0) {
    // The numbers queued in this function are command codes for the link thread; the same numbers
    // stand for unrelated errors in kErrorTexts.
    IncPNTIn_CMDLinear(13, w);
    LogProgress(">>> ERRORI: RESET Protezione AMPL!\n");
  }
  // InitMicroCmd appends a whole list of its own, so the three codes below go out after it.
  if ((w->ampState2.load() & 0x80) != 0) InitMicroCmd(w);
  IncPNTIn_CMDLinear(17, w);
  IncPNTIn_CMDLinear(w->ampBypass.load() != 0 ? 20 : 19, w);
  IncPNTIn_CMDLinear(14, w);
}

void ClearDisplayError(Works* w) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_errMutex);
    w->protFlags |= 2;
  }
  DeleteErrore(w, 12);
  DeleteErrore(w, 13);
  DeleteErrore(w, 14);
  LogProgress(" -->reset protezione %c\n", w->ampState1.load());
}

void VerificaEsistonoErrori(Works* w) {
  // The list's lock is free again once this returns. It must not be held across ResetBiasCmd: with
  // a full ring the append waits for the link thread, which could itself be blocked on that lock
  // in AddErrore.
  int first = ExistAnError(w);
  if (first < 0) return;
  LogProgress("FOUND ERR: %d \n", first);
  ResetBiasCmd(w);
  VerifyWarningTemporaneiDopoResetBias(w);
}

void GestErroreRemote(Works* w) {
  SetupText* s = w->setup;
  LogProgress(">>> RESTART REMOTE: %i %i audio %x %x\n", w->LocalRemote.load(), w->RemoteError.load(),
              s->EnableWrite.load(), s->EnableRead.load());
  if (!(w->LocalRemote.load() == 1 && w->RemoteError.load() == 1)) {
    VerificaEsistonoErrori(w);
    return;
  }
  LogProgress(">>> RESTART REMOTE!\n");
  w->RemoteError = 0;
  StartSwitchedOffRemoteThreads(w, true);
}

void GestErrore(Works* w) {
  LogProgress(">>> ERRORI: GestErrore\n");
  if (ExistError(w, 16)) {
    InitMicroCmd(w);
    DeleteErrore(w, 16);
    LogProgress("DELETE Err RESET MICRO\n");
  }
  // Deleting code 16 above leaves bit 2 of protFlags up, so a lone micro reset goes on to the
  // second branch, which lowers it.
  if ((w->protFlags.load() & 1) != 0) {
    LogProgress(">>> ERRORI: ResetBiasCmd\n");
    ResetBiasCmd(w);
    // With the reset already queued, this marks the burst in which NextCmdPriority prefers queued
    // codes to the ordinary next command; sendAllForError requests the full resend that follows
    // the burst.
    w->cmdQueueActive = 1;
    w->sendAllForError = 1;
  } else if ((w->protFlags.load() & 4) != 0) {
    VerifyWarningTemporanei(w);
    std::lock_guard<std::recursive_mutex> lock(g_errMutex);
    ClearProtFlagBits(w, 4);
  } else if (ExistAnError(w) >= 0) {
    LogProgress(">>> ERRORI2: VerificaEsistonoErrori\n");
    VerificaEsistonoErrori(w);
  }
  GestErroreRemote(w);
  w->BandIdxAuto = -1;
  LogProgress(">>> END GEST ERRORE!! %i\n", -1);
}

int GPIO_Errori(Works* w) {
  if (w->protFlags.load() != 0) {
    LogProgress("----------> 1- ERRORI!!\n");
    GestErrore(w);
    return 1;
  }
  int first = ExistAnError(w);
  if (first < 0) return 0;
  if (first == 2 || first == 22 || first == 23 || first == 24) {
    // A temperature condition only clears by cooling: the key restarts remote operation when it
    // failed, and deletes nothing.
    if (w->LocalRemote.load() == 1 && w->RemoteError.load() == 1) GestErroreRemote(w);
    LogProgress("----------> 2- ERRORI!!\n");
    return 0;
  }
  GestErroreRemote(w);
  LogProgress("----------> 3- ERRORI!!\n");
  VerificaEsistonoErrori(w);
  return 1;
}

void GestErroreSerial(Works* w) {
  // Raises bit 1 of protFlags, without which ClearProtectionAfterReset does nothing. Bits 0 and 1
  // are still up when this function ends.
  ClearDisplayError(w);
  if ((w->protFlags.load() & 1) != 0) VerifyWarningTemporaneiDopoResetBias(w);
  if ((w->protFlags.load() & 4) != 0) {
    VerifyWarningTemporanei(w);
    std::lock_guard<std::recursive_mutex> lock(g_errMutex);
    ClearProtFlagBits(w, 4);
  }
  // Finds what the branches above left: code 25, codes added meanwhile, or, when only bit 2 was
  // up, codes without level bit 2.
  if (ExistAnError(w) >= 0) VerificaEsistonoErrori(w);
  w->BandIdxAuto = -1;
}
