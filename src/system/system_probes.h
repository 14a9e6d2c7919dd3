// The board's probes: LAN state and update offer, temperatures, the date text, and the user-interface update scripts.
#pragma once

#include <cstdint>
#include <ctime>

struct Works;

// Longest run allowed to each command; one that outlives it is stopped and reported.
constexpr int64_t kLanProbeLimitMs = 30000;     // my_zuna may ask an update source
constexpr int64_t kTemperatureLimitMs = 2000;
constexpr int64_t kUiUpdateLimitMs = 600000;    // the panel tells the user up to 5 minutes
// The supervisor asks for the temperatures at most this often, and after a probe that hung
// this much later.
constexpr int64_t kTemperatureEveryMs = 5000;
constexpr int64_t kTemperatureAfterHangMs = 60000;

// One LAN probe: runs "my_zuna", shows its last line as the connection text and, when the
// board is connected, compares the versions of its first line with the running ones. Returns
// the command's exit status.
int ReadLANconnection(Works* works);

// The LAN probe thread: one probe, then it ends.
void* LANInfoThread(void* works);

// The temperatures from "my_temp". Returns the command's exit status.
int ReadCPUTemp(Works* works);
// ReadCPUTemp when the last run is kTemperatureEveryMs of board time old (or there was none;
// kTemperatureAfterHangMs when it hung). Runs on the probe thread.
void RefreshCPUTemp(Works* works);
// True when RefreshCPUTemp would run the probe now: what the supervisor loop looks at before it
// asks the probe thread.
bool TemperaturesDue();

// The local date and time "%Y-%m-%d %H:%M:%S" into dateTimeText, at most once per second.
void ReadDataOra(Works* works);
// The same for a given wall-clock time; true when the text was written.
bool ReadDataOraAt(Works* works, time_t now);

// The user-interface update (the second in remote service mode): 0 when it reported success,
// the error code it reported, -1 when it said neither.
int ReadSystemGetpack(Works* works);
int ReadSystemGetpack2(Works* works);

// ---- parsing, without the commands ----

// What one LAN probe found.
struct LanProbeReport {
  char statusText[32];
  uint8_t uiUpdateState;         // 0, 1 a newer user interface, 2 it needs a newer firmware first
  bool parsed;                   // the version line was read (FwRequired... below are set)
  int32_t fwRequiredMajor, fwRequiredMinor;
};

// The report from the probe's first and last lines (lines: how many it printed; 0 gives
// "No Conn"), against the controller's version swVersion ("01.054") and the amplifier
// firmware's microVersion ("001.023").
LanProbeReport ParseLanProbe(const char* firstLine, const char* lastLine, int lines, const char* swVersion,
                             const char* microVersion);

// The update scripts' report, fed one output line at a time.
struct UpdateReport {
  int result = -1;
  bool done = false;  // "ALLOK" seen: later lines change nothing
};
void NoteUpdateLine(UpdateReport* report, const char* line);

// The temperature of "my_temp"'s first line, and of its second from position 5 ("temp=47.2'C").
float CpuTempOfLine(const char* line);
float GpuTempOfLine(const char* line);
