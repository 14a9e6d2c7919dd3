// The information file /opt/set/info.txt: versions, identity, measurements and supplies of the amplifier.
#include "core/info_file.h"

#include <cstdio>
#include <cstring>

#include "amplifier/telemetry.h"
#include "record/shared_text.h"
#include "record/works.h"
#include "platform/settings_file.h"

namespace {

// Bytes of an identity page as text (they need not end in a NUL).
template <size_t N>
void PageText(const uint8_t (&bytes)[N], char (&out)[N + 1]) {
  // Both lengths come from the arrays themselves, so a page whose size changes no longer compiles
  // until its text buffer is again exactly one byte longer.
  memcpy(out, bytes, N);
  out[N] = '\0';
}

// The byte is compared as an ASCII digit: '0' (0x30) gives "EU", while a numeric 0 gives
// "unknown".
const char* Region(uint8_t b) { return b == '0' ? "EU" : b == '1' ? "USA" : "unknown"; }
const char* MaxPower(uint8_t b) { return b == '0' ? "60W" : b == '1' ? "120W" : "unknown"; }

}  // namespace

// Builds the text in three pieces, each appended at used. A piece that does not fit is left out of
// the returned length: 0 for the first, otherwise the length of the pieces before it. Its cut-off
// start may still lie in out, so callers must go by the length and not by the NUL.
size_t FormatInfoFile(Works* w, char* out, size_t size) {
  char hw[7], serial[33], company[33];
  PageText(w->ee2Data, hw);
  PageText(w->ee0Data, serial);
  PageText(w->ee1Data, company);
  char date[sizeof w->dateTimeText];
  ReadSharedText(date, w->dateTimeText);  // the supervisor rewrites it every second
  // Read once, so that the converted values and the unit letters in the format agree even if the
  // mode changes meanwhile.
  bool f = w->TempMode.load() == 1;
  auto temp = [f](float c) { return static_cast<double>(f ? ConversionCelsius_to_Fahrenheit(c) : c); };
  // One reading feeds both current figures: amperes first, then the raw value in brackets.
  float raw = w->current;
  int n = snprintf(
      out, size,
      "TIME: %s\n"
      "SW ver. %s\nFW ver. %s\nHW ver. %s\n"
      "Serial Number: %s \nCompany: %s\nTYPE: %s\nMAXPOWER: %s\n"
      "FWD:%02.01f \nRFL:%02.01f \nPW:%02.01f \nSWR:%02.01f\n",
      date, w->swVersion, w->microVersion, hw, serial, company, Region(w->ee2Byte0),
      MaxPower(w->ee2Byte1), static_cast<double>(w->pwrFwd.load()), static_cast<double>(w->pwrRefl.load()),
      static_cast<double>(w->pwrInput.load()), static_cast<double>(w->swr.load()));
  // snprintf returns the length the full text needs, so a result equal to size already means the
  // last character was lost to the NUL.
  if (n < 0 || static_cast<size_t>(n) >= size) return 0;
  size_t used = static_cast<size_t>(n);
  // Both formats take the same arguments in the same order; a field added to one must be added to
  // the other and to the call below.
  const char* temps = f ? "Current:%05.01fA (%05.01f), Tbrd:%04.02f°F, Thsk:%04.02f°F\n"
                          "CPU:%4.01f°F, GPU:%4.01f°F\n"
                          "Set Point Alarm %4.01f°F, FAN: %i%% \n"
                        : "Current:%05.01fA (%05.01f), Tbrd:%04.02f°C, Thsk:%04.02f°C\n"
                          "CPU:%2.01f°C, GPU:%2.01f°C\n"
                          "Set Point Alarm %04.02f°C, FAN: %i%% \n";
  n = snprintf(out + used, size - used, temps, static_cast<double>(DrainCurrentAmperes(raw)),
               static_cast<double>(raw), temp(w->temp1), temp(w->temp2), temp(w->cpuTemp), temp(w->cpuTemp2),
               temp(w->MaxTemperature), w->fanPercentSent.load());
  if (n < 0 || static_cast<size_t>(n) >= size - used) return used;
  used += static_cast<size_t>(n);
  n = snprintf(out + used, size - used,
               "State 0x%02x 0x%02x,ES:%d,ER:%d \n"
               "ver. %x, V12: %02.01fV, V15: %02.01fV, Vamp: %02.01fV\n",
               w->ampState0.load(), w->ampState1.load(), w->retryTotal.load(), w->retryStops.load(),
               w->TinyVersion.load(), static_cast<double>(CalvTensVadcAmp(w, w->TinyV12)),
               static_cast<double>(CalvTensVadcAmp(w, w->TinyV15)),
               static_cast<double>(CalvTensVadcAmp(w, w->TinyVamp)));
  if (n < 0 || static_cast<size_t>(n) >= size - used) return used;
  return used + static_cast<size_t>(n);
}

void WrInfoFile(Works* w) {
  char text[2048];
  size_t len = FormatInfoFile(w, text, sizeof text);
  WriteSettingsFile("/opt/set/info.txt", text, len, kSettingsFileMode, RwFailure::LogAndStderr);
}
