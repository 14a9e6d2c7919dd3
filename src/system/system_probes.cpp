// The board's probes: LAN state and update offer, temperatures, the date text, and the user-interface update scripts.
#include "system/system_probes.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record/shared_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/wall_time.h"
#include "platform/board_command_bounded.h"
#include "platform/log.h"

namespace {

time_t seconds_last = -1;
// Board time of the next temperature probe; -1 at once. Set by the thread that runs the probe,
// read by the supervisor loop that asks for it.
std::atomic<int64_t> g_nextTempMs{-1};

// Decimal number of at most `width` characters from text[from], stopping at the first
// non-digit; 0 when there is none (or the text is shorter).
int Digits(const char* text, size_t from, size_t width) {
  size_t len = strlen(text);
  int value = 0;
  for (size_t i = from; i < from + width && i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The screens read the two texts while they draw; each is written whole under the texts' lock.
void PublishStatusText(Works* w, const char* text) { WriteSharedText(w->lanStatusText, text); }

bool ShuttingDown(Works* w) { return w->running.load() == 0; }

int RunUpdate(BoardCommand command) {
  UpdateReport report;
  BoundedRun run = RunBoardCommandBounded(command, kUiUpdateLimitMs, 128, [&](const char* line) {
    LogProgress("%s\n", line);
    NoteUpdateLine(&report, line);
  });
  if (run.status < 0) LogError("UI update script could not be started");
  return report.result;
}

}  // namespace

LanProbeReport ParseLanProbe(const char* first, const char* last, int lines, const char* sw, const char* micro) {
  LanProbeReport r{};
  snprintf(r.statusText, sizeof r.statusText, "%s", lines > 0 ? last : "No Conn");
  if (lines == 0 || r.statusText[0] == 'N' || r.statusText[1] == 'o') return r;
  int a = Digits(first, 0, 2);
  if (a == 10) a = 1;
  int b = Digits(first, 3, 3);
  size_t pos = 6, len = strlen(first);
  while (pos < len && first[pos] == ' ') ++pos;
  r.parsed = true;
  r.fwRequiredMajor = Digits(first, pos, 3);
  r.fwRequiredMinor = Digits(first, pos + 4, 3);
  int e = Digits(sw, 0, 2), f = Digits(sw, 3, 3);
  int g = Digits(micro, 0, 3), h = Digits(micro, 4, 3);
  if (a > e || (a == e && b > f)) {
    r.uiUpdateState = 1;
    if (r.fwRequiredMajor > g || (r.fwRequiredMajor == g && r.fwRequiredMinor > h)) r.uiUpdateState = 2;
  }
  r.statusText[strcspn(r.statusText, "\n\t")] = '\0';
  return r;
}

void NoteUpdateLine(UpdateReport* report, const char* line) {
  if (report->done) return;
  if (strncmp(line, "ALLOK", 5) == 0) {
    report->result = 0;
    report->done = true;
  } else if (strncmp(line, "ZUNAE", 5) == 0) {
    report->result = strlen(line) > 10 ? atoi(line + 10) : 0;
  }
}

float CpuTempOfLine(const char* line) { return strtof(line, nullptr); }

float GpuTempOfLine(const char* line) {
  char part[5] = {};
  if (strlen(line) > 5) strncpy(part, line + 5, 4);
  return strtof(part, nullptr);
}

int ReadLANconnection(Works* w) {
  w->UiUpdateState = 0;
  PublishStatusText(w, "No Conn");
  char first[32] = "", last[32] = "";
  int lines = 0;
  BoundedRun run = RunBoardCommandBounded(
      BoardCommand::LanProbe, kLanProbeLimitMs, sizeof first,
      [&](const char* line) {
        if (lines == 0) snprintf(first, sizeof first, "%s", line);
        snprintf(last, sizeof last, "%s", line);
        ++lines;
      },
      [w] { return ShuttingDown(w); });
  LogProgress("!!!myzuna: %i %s %s\n", lines, first, lines > 1 ? last : "No Conn");
  if (run.status < 0) LogError("LAN probe could not be started");
  if (run.timedOut) return run.status;  // a hung probe tells nothing: "No Conn" stays
  LanProbeReport report = ParseLanProbe(first, last, lines, w->swVersion, w->microVersion);
  if (report.parsed) {
    w->FwRequiredMajor = report.fwRequiredMajor;
    w->FwRequiredMinor = report.fwRequiredMinor;
  }
  w->UiUpdateState = report.uiUpdateState;
  PublishStatusText(w, report.statusText);
  return run.status;
}

void* LANInfoThread(void* arg) {
  auto* w = static_cast<Works*>(arg);
  w->lanInfoBusy = 1;
  ReadLANconnection(w);
  int64_t now = BoardNowMs() / 1000;
  w->lanInfoTime = now > 0 ? now : 1;  // never the "none yet" value
  w->lanInfoBusy = 0;
  return nullptr;
}

BoundedRun RunTemperatureProbe(Works* w) {
  int n = 0;
  return RunBoardCommandBounded(
      BoardCommand::TemperatureProbe, kTemperatureLimitMs, 64,
      [&](const char* line) {
        if (n == 0) w->cpuTemp = CpuTempOfLine(line);
        if (n == 1) w->cpuTemp2 = GpuTempOfLine(line);
        ++n;
      },
      [w] { return ShuttingDown(w); });
}

int ReadCPUTemp(Works* w) { return RunTemperatureProbe(w).status; }

bool TemperaturesDue() {
  int64_t next = g_nextTempMs.load();
  return next < 0 || BoardNowMs() >= next;
}

void RefreshCPUTemp(Works* w) {
  if (!TemperaturesDue()) return;
  int64_t now = BoardNowMs();
  // A probe that hung is tried again only after a longer pause, so that the screen it holds
  // up moves on in between.
  g_nextTempMs = now + (RunTemperatureProbe(w).timedOut ? kTemperatureAfterHangMs : kTemperatureEveryMs);
}

bool ReadDataOraAt(Works* w, time_t now) {
  if (now == seconds_last) return false;
  seconds_last = now;
  char text[sizeof w->dateTimeText];
  FormatLocalTime(now, "%Y-%m-%d %H:%M:%S", text, sizeof text);
  WriteSharedText(w->dateTimeText, text);
  return true;
}

void ReadDataOra(Works* w) { ReadDataOraAt(w, static_cast<time_t>(BoardWallTime().sec)); }

int ReadSystemGetpack(Works*) { return RunUpdate(BoardCommand::UiUpdate); }

int ReadSystemGetpack2(Works*) { return RunUpdate(BoardCommand::UiUpdateService); }
