// The 58-byte amplifier status text of the "ST" frame, built field by field.
#include "remote/status_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "amplifier/error_list.h"
#include "amplifier/telemetry.h"
#include "record/shared_text.h"
#include "record/works.h"
#include "tuner/band_plan.h"

namespace {

// Room for the text and for the run-on of the widest value the last numeric fields can print.
constexpr int kWorkBufferSize = 256;

// Prints one field at its offset. A value wider than the field runs on; the next field, printed
// after it, overwrites the excess.
__attribute__((format(printf, 3, 4))) void Field(char* work, int offset, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(work + offset, static_cast<size_t>(kWorkBufferSize - offset), fmt, args);
  va_end(args);
}

char ModeCharacter(int mode) { return mode == 1 ? '1' : mode == 2 ? '2' : '0'; }

char TunerCharacter(Works* w) {
  if ((w->TUNEenabled.load() & 0x80) != 0) return 'N';
  return w->TunerBypassed.load() != 0 ? 'B' : 'T';
}

// '0' with no error listed, else the most recently raised code + 1 as a byte value.
char ErrorByte(Works* w) {
  int32_t codes[kErrorCodes];
  int count = CopyErrorList(w, codes);
  if (count <= 0) return '0';
  if (count > kErrorCodes) count = kErrorCodes;
  return static_cast<char>(codes[count - 1] + 1);
}

}  // namespace

void CreaBufferDiStato(Works* w, char* buffer) {
  char work[kWorkBufferSize] = {};
  const int band = SearchBandaIdx(w);
  char label[sizeof w->BandTable[0].label] = "----";
  if (band >= 0) ReadSharedText(label, w->BandTable[band].label);  // a bank load rewrites it
  Field(work, 0, "%-4.4s", label);
  const bool tuning = w->tuneState.load() != 0;
  Field(work, 4, "%c", ModeCharacter(w->ModeWorkIdx.load()));
  Field(work, 5, "%c", static_cast<char>('0' + w->attenuator.load()));
  Field(work, 6, "%c", static_cast<char>('0' + w->antenna.load()));
  Field(work, 7, "%c", w->ampBypass.load() != 0 ? '1' : '0');
  Field(work, 8, "%c", TunerCharacter(w));
  Field(work, 9, "%c", tuning ? '1' : '0');
  Field(work, 10, "%06.02f", static_cast<double>(w->swr.load()));
  Field(work, 16, "%06.2f", static_cast<double>(w->pwrFwd.load()));
  Field(work, 22, "%06.02f", static_cast<double>(w->pwrInput.load()));
  const float t1 = w->temp1.load(), t2 = w->temp2.load();
  Field(work, 28, "%04.01f", static_cast<double>(t1 > t2 ? t1 : t2));
  Field(work, 32, "%4.1f", static_cast<double>(CalvTensVadcAmp(w, w->TinyVamp.load())));
  Field(work, 36, "%04.01f", static_cast<double>(DrainCurrentAmperes(w->current.load())));
  Field(work, 40, "%02d", static_cast<int>(w->NumBanco.load()));
  work[42] = ErrorByte(w);
  // The version texts are bounded by their fields in the record.
  Field(work, 43, "%.*s %.*s", static_cast<int>(sizeof w->swVersion - 1), w->swVersion,
        static_cast<int>(sizeof w->microVersion - 1), w->microVersion);
  work[57] = tuning ? 1 : 0;
  memcpy(buffer, work, kStatusTextLength);
  buffer[kStatusTextLength] = ';';
  buffer[kStatusTextLength + 1] = '\0';
}
