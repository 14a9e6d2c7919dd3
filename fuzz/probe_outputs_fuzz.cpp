// Fuzz target: what the board's probes print (the LAN probe, the temperature probe, the update scripts), cut into lines as a bounded board command hands them over and parsed as each probe's reader does, then shown in the information file and used by the fan decision.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "amplifier/thermal.h"
#include "core/info_file.h"
#include "fuzz_board.h"
#include "platform/line_splitter.h"
#include "system/system_probes.h"

namespace {

// The longest line each reader takes, its terminating zero included, as system_probes.cpp asks
// the bounded run for them.
constexpr size_t kLanLine = 32;
constexpr size_t kTemperatureLine = 64;
constexpr size_t kUpdateLine = 128;

// Hands the output to onLine line by line, as RunBoardCommandBounded does.
void Lines(const uint8_t* data, size_t size, size_t lineSize, const std::function<void(const char*)>& onLine) {
  LineSplitter lines(lineSize, onLine);
  lines.Feed(reinterpret_cast<const char*>(data), size);
  lines.Finish();
}

void LanProbe(Works* w, const uint8_t* data, size_t size) {
  char first[kLanLine] = "", last[kLanLine] = "";
  int lines = 0;
  Lines(data, size, kLanLine, [&](const char* line) {
    if (strlen(line) >= kLanLine) FuzzFail("line of %zu bytes from a %zu-byte reader", strlen(line), kLanLine);
    if (lines == 0) snprintf(first, sizeof first, "%s", line);
    snprintf(last, sizeof last, "%s", line);
    ++lines;
  });
  LanProbeReport r = ParseLanProbe(first, last, lines, w->swVersion, w->microVersion);
  if (strnlen(r.statusText, sizeof r.statusText) >= sizeof r.statusText) FuzzFail("connection text not ended");
  if (lines == 0 && strcmp(r.statusText, "No Conn") != 0) FuzzFail("no output shown as \"%s\"", r.statusText);
  if (r.uiUpdateState > 2) FuzzFail("update state %u", r.uiUpdateState);
  if (r.uiUpdateState != 0 && !r.parsed) FuzzFail("update offered without a version line");
  if (r.parsed) {
    if (r.fwRequiredMajor < 0 || r.fwRequiredMajor > 999 || r.fwRequiredMinor < 0 || r.fwRequiredMinor > 999)
      FuzzFail("firmware %d.%d required", r.fwRequiredMajor, r.fwRequiredMinor);
    if (strpbrk(r.statusText, "\n\t") != nullptr) FuzzFail("connection text \"%s\" keeps a tab", r.statusText);
  }
}

void TemperatureProbe(Works* w, const uint8_t* data, size_t size) {
  int n = 0;
  Lines(data, size, kTemperatureLine, [&](const char* line) {
    if (n == 0) w->cpuTemp = CpuTempOfLine(line);
    if (n == 1) w->cpuTemp2 = GpuTempOfLine(line);
    ++n;
  });
  // Shown in both scales, and the processor fan decided from them.
  static char info[2048];
  for (int mode : {0, 1}) {
    w->TempMode = mode;
    size_t length = FormatInfoFile(w, info, sizeof info);
    if (length >= sizeof info || strlen(info) != length) FuzzFail("information file of %zu bytes", length);
  }
  w->startupDone = 1;
  w->fanCmdPending = 0;
  searchPercentVentola(w);
  FuzzSendQueuedCommands(w);
  int percent = w->cpuFanPercent.load();
  if (percent != 0 && percent != w->CPUPercVentola.load()) FuzzFail("processor fan at %d%%", percent);
}

void UpdateScript(const uint8_t* data, size_t size) {
  UpdateReport report;
  Lines(data, size, kUpdateLine, [&](const char* line) { NoteUpdateLine(&report, line); });
  if (report.done && report.result != 0) FuzzFail("update done with result %d", report.result);
}

}  // namespace

// The same output read by every probe's reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  FuzzBoardInit();
  FuzzWorks w;
  snprintf(w->microVersion, sizeof w->microVersion, "001.023");
  LanProbe(w.get(), data, size);
  TemperatureProbe(w.get(), data, size);
  UpdateScript(data, size);
  return 0;
}
