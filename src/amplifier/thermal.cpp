// Thermal and fan management: the fan curves and their files, the fan decision, the temperature alarms and the temperature log.
#include "amplifier/thermal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "amplifier/telemetry.h"
#include "amplifier/thresholds.h"
#include "record/works.h"
#include "platform/board_root.h"
#include "platform/file_numbers.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "platform/wall_time.h"

namespace {

constexpr const char* kVentolaPaths[kFanModes] = {"/opt/set/ventola.txt", "/opt/set/ventolaSSB.txt",
                                                  "/opt/set/ventolaDIG.txt"};
constexpr FanCurveRow kDefaultCurve[] = {{45, 70}, {50, 80}, {55, 100}};
constexpr int kDefaultCurveRows = 3;

constexpr char kTempLogHeader[] = ";TX,Temp1,Temp2,FDD,SWR\n";

std::mutex g_tempLogMutex;
char g_tempLog[kTempLogMaxBytes + 512];  // the log being trimmed, under g_tempLogMutex

void UseDefaultCurve(Works* w, int mode) {
  memcpy(w->fanCurve[mode], kDefaultCurve, sizeof kDefaultCurve);
  w->fanCurveRows[mode] = kDefaultCurveRows;
}

// Temperature and percent of a curve line; false, with a report, when the line is not two numbers
// and nothing else. The percent is a fan speed: it is limited to 0..100.
bool ParseCurveLine(const char* line, float* temperature, int32_t* percent, const char* file, int lineNumber) {
  RowFields row(line, file, lineNumber, "row left out");
  double t = 0, p = 0;
  if (!row.Float("temperature", &t) || !row.Float("fan percent", &p) || !row.End()) return false;
  p = ClampFileValue(std::trunc(p), 0.0, 100.0, file, lineNumber, "fan percent");
  *temperature = static_cast<float>(t);
  *percent = static_cast<int32_t>(p);
  return true;
}

// True when a line holds nothing but blanks.
bool BlankLine(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  return *line == '\0';
}

void LogCurveInUse(Works* w, int mode) {
  for (int i = 0; i < w->fanCurveRows[mode]; ++i)
    LogProgress("->FAN :%.02f: %d \n", w->fanCurve[mode][i].temperature, w->fanCurve[mode][i].percent);
}

// A curve without a usable file: the built-in one for mode 0, the mode-0 curve for the others.
void FallBack(Works* w, int mode) {
  if (mode == 0 || w->fanCurveRows[0] <= 0) {
    UseDefaultCurve(w, mode);
  } else {
    memcpy(w->fanCurve[mode], w->fanCurve[0], sizeof w->fanCurve[0]);
    w->fanCurveRows[mode] = w->fanCurveRows[0];
  }
  LogCurveInUse(w, mode);
}

int LoadCurveRows(Works* w, int mode, FILE* file) {
  char line[256];
  int counted = 0;
  while (ReadSettingsLine(file, line, sizeof line))
    if (line[0] != ';') ++counted;
  LogProgress("N %i row - Ventola File %i \n", counted, mode);
  rewind(file);
  int rows = 0;
  int lineNumber = 0;
  FanCurveRow* curve = w->fanCurve[mode];
  while (ReadSettingsLine(file, line, sizeof line)) {
    ++lineNumber;
    if (line[0] == ';' || BlankLine(line)) continue;
    float t = 0;
    int32_t percent = 0;
    if (!ParseCurveLine(line, &t, &percent, kVentolaPaths[mode], lineNumber)) continue;
    if (rows > 0 && !(t > curve[rows - 1].temperature)) {
      LogError("%s: %.02f C does not follow %.02f C, row skipped", kVentolaPaths[mode], t, curve[rows - 1].temperature);
      continue;
    }
    if (rows == kFanCurveRowsMax) {
      LogError("%s: more than %d rows, the rest is ignored", kVentolaPaths[mode], kFanCurveRowsMax);
      break;
    }
    curve[rows++] = FanCurveRow{t, percent};
    LogProgress("->t:%.02f: %d \n", t, percent);
  }
  return rows;
}

// The curve the fan decision uses for a mode: a mode outside 0..2 counts as 0, an empty table
// as the built-in curve.
const FanCurveRow* CurveOf(Works* w, int mode, int* rows) {
  if (mode < 0 || mode >= kFanModes) mode = 0;
  if (w->fanCurveRows[mode] <= 0) {
    *rows = kDefaultCurveRows;
    return kDefaultCurve;
  }
  *rows = w->fanCurveRows[mode];
  return w->fanCurve[mode];
}

size_t AppendLogLine(Works* w, int mode, char* out, size_t size) {
  char date[32] = "";
  FormatBoardLocalTime("%Y-%m-%d %H:%M:%S", date, sizeof date);
  int n = snprintf(out, size, "%s%s%04.01f,%04.01f,%02.01fW,%03.02f,%04.01fV,%04.01fA%s\n", date,
                   (w->ampState1.load() & 1) != 0 ? " , 1," : " , 0,", w->temp1.load(), w->temp2.load(),
                   w->pwrFwd.load(), w->swr.load(), CalvTensVadcAmp(w, w->TinyVamp.load()),
                   DrainCurrentAmperes(w->current.load()), mode == 1 ? " -> protezione attiva" : "");
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// Length of the first line of text (with its line feed).
size_t FirstLineLength(const char* text, size_t len) {
  const char* nl = static_cast<const char*>(memchr(text, '\n', len));
  return nl != nullptr ? static_cast<size_t>(nl - text) + 1 : len;
}

// Reads the log into buf (at most size bytes), keeping its first line and, of a log beyond
// the buffer, only the newest lines. False when there is no log file.
bool ReadTempLog(const std::string& path, char* buf, size_t size, size_t* len) {
  *len = 0;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t n = fread(buf, 1, size, file);
  if (n == size) {
    // Larger than the buffer: the first line, then the tail from a line start.
    size_t head = FirstLineLength(buf, n);
    if (head > 1024) head = 0;
    long keep = static_cast<long>(size * 3 / 4);
    if (fseek(file, -keep, SEEK_END) == 0) {
      size_t tail = fread(buf + head, 1, static_cast<size_t>(keep), file);
      size_t skip = FirstLineLength(buf + head, tail);
      memmove(buf + head, buf + head + skip, tail - skip);
      n = head + tail - skip;
    }
  }
  fclose(file);
  *len = n;
  return true;
}

// Drops the oldest lines after the first one until the log has room again.
size_t TrimTempLog(char* buf, size_t len) {
  if (len <= kTempLogMaxBytes) return len;
  size_t head = FirstLineLength(buf, len);
  size_t cut = len - kTempLogMaxBytes * 3 / 4;
  if (cut <= head) return len;
  size_t start = cut + FirstLineLength(buf + cut, len - cut);
  if (start >= len) return head;
  memmove(buf + head, buf + start, len - start);
  return head + len - start;
}

// Length of the log's complete lines: a last line without its line feed was torn by a power cut.
size_t CompleteLinesLength(const char* text, size_t len) {
  while (len > 0 && text[len - 1] != '\n') --len;
  return len;
}

// Offset just after the last line feed of an open log of `size` bytes (0 when it has none).
off_t CompleteLinesEnd(int fd, off_t size) {
  char chunk[512];
  off_t end = size;
  while (end > 0) {
    off_t from = end > static_cast<off_t>(sizeof chunk) ? end - static_cast<off_t>(sizeof chunk) : 0;
    ssize_t n = pread(fd, chunk, static_cast<size_t>(end - from), from);
    if (n <= 0) return 0;
    const void* nl = memrchr(chunk, '\n', static_cast<size_t>(n));
    if (nl != nullptr) return from + (static_cast<const char*>(nl) - chunk) + 1;
    end = from;
  }
  return 0;
}

// The log has reached its size bound: it is rewritten whole (safely) from its first line, its
// newest complete lines and the new line. Under g_tempLogMutex.
void RewriteTrimmed(const std::string& path, const char* line, size_t lineLen) {
  char* buf = g_tempLog;
  size_t len = 0;
  ReadTempLog(path, buf, kTempLogMaxBytes, &len);
  len = CompleteLinesLength(buf, len);
  if (len == 0) {
    len = sizeof kTempLogHeader - 1;
    memcpy(buf, kTempLogHeader, len);
  }
  memcpy(buf + len, line, lineLen);
  len = TrimTempLog(buf, len + lineLen);
  if (!ReplaceFileSafely(path, buf, len, kSettingsFileMode))
    LogError("can't write %s error %d (%s)", kTempLogPath, errno, strerror(errno));
}

// Appends one line to the log (with the header first when the log is new), after dropping a line
// torn by a power cut. While /opt/set is writable and under g_tempLogMutex.
void AppendToTempLog(const char* line, size_t lineLen) {
  std::string path = BoardPath(kTempLogPath);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kSettingsFileMode);
  if (fd < 0) {
    LogError("can't open %s for appending error %d (%s)", kTempLogPath, errno, strerror(errno));
    return;
  }
  struct stat st {};
  off_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
  if (static_cast<size_t>(size) + lineLen > kTempLogMaxBytes) {
    close(fd);
    RewriteTrimmed(path, line, lineLen);
    return;
  }
  off_t keep = CompleteLinesEnd(fd, size);
  bool ok = keep == size || ftruncate(fd, keep) == 0;
  if (ok && keep == 0) ok = WriteFileBytes(fd, kTempLogHeader, sizeof kTempLogHeader - 1);
  ok = ok && WriteFileBytes(fd, line, lineLen) && fdatasync(fd) == 0;
  if (!ok) LogError("can't append to %s error %d (%s)", kTempLogPath, errno, strerror(errno));
  close(fd);
  if (size == 0) SyncDirectoryOf(path);  // a new log: its directory entry too
}

}  // namespace

const char* VentolaFilePath(int mode) { return mode >= 0 && mode < kFanModes ? kVentolaPaths[mode] : nullptr; }

void InitFanCurveDefaults(Works* w) {
  for (int mode = 0; mode < kFanModes; ++mode) UseDefaultCurve(w, mode);
}

void ReadVentolaFile(Works* w, int mode) {
  if (mode < 0 || mode >= kFanModes) return;
  w->fanCurveRows[mode] = 0;
  FILE* file = fopen(BoardPath(kVentolaPaths[mode]).c_str(), "r");
  if (file == nullptr) {
    LogProgress("Ventola File %i not FOUND!!\n", mode);
    LogError("can't open %s", kVentolaPaths[mode]);
    FallBack(w, mode);
    return;
  }
  int rows = LoadCurveRows(w, mode, file);
  fclose(file);
  w->fanCurveRows[mode] = rows;
  if (rows == 0) {
    LogError("%s holds no fan curve row, the default is used", kVentolaPaths[mode]);
    FallBack(w, mode);
  }
}

float SearchTemperatureFromVentola(int percent, const FanCurveRow* table, int rows) {
  for (int i = 0; i < rows; ++i)
    if (table[i].percent == percent) return table[i].temperature;
  return 0;
}

void searchPercentVentola(Works* w) {
  float t = std::max(w->temp1.load(), w->temp2.load());
  int rows = 0;
  const FanCurveRow* table = CurveOf(w, w->FANmode.load(), &rows);
  if (w->startupDone.load() == 0 || w->fanCmdPending.load() == 1) return;

  int percent = table[0].percent;
  bool matched = false;
  for (int i = 0; i + 1 < rows; ++i) {
    if (table[i].temperature <= t && t < table[i + 1].temperature) {
      percent = table[i].percent;
      matched = true;
      break;
    }
  }
  if (!matched && t >= table[rows - 1].temperature) percent = table[rows - 1].percent;
  w->fanPercent = percent;

  int last = w->fanPercentLast.load();
  bool modeChanged = w->FanModeChanged.load() != 0;
  if (percent != last || modeChanged) {
    float f = SearchTemperatureFromVentola(last, table, rows);
    if (last < percent || t < f - w->Isteresi2.load() || modeChanged) {
      // Only a command that is really queued counts; otherwise the next status reply tries again.
      if (IncPNTIn_CMDLinear(kCmdFanSpeed, w)) {
        w->fanCmdPending = 1;
        w->fanPercentLast = percent;
        if (percent == 0) w->cpuFanLast = 0;
        LogProgress("--->1 VENTOLA: %d (%02.02f°C)\n", percent, t);
        w->FanModeChanged = 0;
      }
    }
  }

  if (w->fanPercentLast.load() != 0) return;
  float p = std::max(w->cpuTemp.load(), w->cpuTemp2.load());
  float threshold = static_cast<float>(w->CPUTempVentola.load());
  int cpuPercent = p >= threshold ? w->CPUPercVentola.load() : 0;
  w->cpuFanPercent = cpuPercent;
  int cpuLast = w->cpuFanLast.load();
  if (cpuPercent == cpuLast || (cpuLast >= cpuPercent && !(p < threshold - w->Isteresi2.load()))) return;
  if (!IncPNTIn_CMDLinear(kCmdCpuFan, w)) return;
  w->cpuFanLast = cpuPercent;
  LogProgress("--->2 VENTOLA CPU: %d (%02.02f°C)\n", cpuPercent, p);
}

void GestTemperatureFunction(Works* w, int alarmCode, int endCode, int warnCode, float temperature, float limit) {
  if ((w->errorFlags.load() & 1) != 0) return;
  if (temperature > limit) {
    if (ExistError(w, alarmCode) == 1) return;
    DeleteErrore(w, warnCode);
    DeleteErrore(w, endCode);
    AddErrore(w, alarmCode);
    AttivaDisattivaProtezione(w, 1);
    // The protection line stays in the log: the log is not restarted by the next transmission.
    if (w->EnableLOGTemp.load() == 1) LogTempFunction(w, 1);
    IncPNTIn_CMDLinear(kCmdAmpOperate, w);
    LogProgress("!!!!  TEMP ALLARM: %02.02f (%i)\n", temperature, alarmCode);
  } else if (temperature < limit - w->Isteresi1.load()) {
    if (ExistError(w, alarmCode) == 1) {
      DeleteErrore(w, alarmCode);
      IncPNTIn_CMDLinear(kCmdAmpBypass, w);
      AddErrore(w, endCode);
      LogProgress("!!!! END TEMPERATURE ERROR (%i)\n", alarmCode);
    }
    if (ExistError(w, warnCode) == 1) {
      DeleteErrore(w, warnCode);
      LogProgress("!!!! WARNING: Warning Temperatura Rientrato!! (%i)\n", warnCode);
    }
  } else if (ExistError(w, alarmCode) == 0 && ExistError(w, warnCode) == 0) {
    AddErrore(w, warnCode);
    LogProgress("!!!! WARNING: Quasi in Temperatura!! (%i)\n", warnCode);
  }
}

void LogTempFunction(Works* w, int mode) {
  std::lock_guard<std::mutex> lock(g_tempLogMutex);
  if (mode == -1) {
    // A fresh log: what remains is the header the next line would have created.
    WriteSettingsFile(kTempLogPath, kTempLogHeader, sizeof kTempLogHeader - 1, kSettingsFileMode,
                      RwFailure::LogAndStderr);
    return;
  }
  char line[256];
  size_t len = AppendLogLine(w, mode, line, sizeof line);
  WithSettingsWritable(RwFailure::LogAndStderr, [&] { AppendToTempLog(line, len); });
}
