// The calibration files: per-frequency factors and protection limits of /opt/set/config.txt and the ADC offsets of /opt/set/config_offset.txt.
#include "amplifier/calibration.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "record/calibration_table.h"
#include "amplifier/thresholds.h"
#include "record/works.h"
#include "platform/board_root.h"
#include "platform/file_numbers.h"
#include "platform/log.h"
#include "platform/settings_file.h"

namespace {

// Reads numbers one after the other from a line, as a scanf format would: once one field does
// not parse, it and all later fields read as zero. A field parses only when it is wholly a
// number; one that is not is reported with the file's line.
class FieldReader {
 public:
  FieldReader(const char* text, int lineNumber) : p_(text), line_(lineNumber) {}

  uint32_t Unsigned() {
    long long v = 0;
    if (!Next(0, &v)) return 0;
    // As strtoul has it: a negative number wraps round to beyond 32 bits.
    return v < 0 || v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
  }

  float Float() {
    double v = 0;
    if (!NextFloat(&v)) return 0;
    return std::fabs(v) <= 3.0e38 ? static_cast<float>(v) : 0.0f;
  }

  int32_t Int() {
    long long v = 0;
    if (!Next(10, &v)) return 0;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  }

 private:
  std::string_view Field() {
    while (*p_ == ' ' || *p_ == '\t') ++p_;
    const char* start = p_;
    while (*p_ != '\0' && *p_ != ' ' && *p_ != '\t') ++p_;
    ++fields_;
    return std::string_view(start, static_cast<size_t>(p_ - start));
  }
  bool Next(int base, long long* v) {
    if (failed_) return false;
    std::string_view field = Field();
    return Parsed(field, ParseFileInteger(field, base, v));
  }
  bool NextFloat(double* v) {
    if (failed_) return false;
    std::string_view field = Field();
    return Parsed(field, ParseFileFloat(field, v));
  }
  bool Parsed(std::string_view field, bool ok) {
    if (ok) return true;
    failed_ = true;
    if (!field.empty()) {
      char what[24];
      snprintf(what, sizeof what, "field %d", fields_);
      ReportNotANumber(kConfigPath, line_, what, field, "the row is read as if it ended before it");
    }
    return false;
  }
  const char* p_;
  int line_;
  int fields_ = 0;
  bool failed_ = false;
};

float Factor(float watts, float count, int32_t offset) {
  float sum = count + static_cast<float>(offset);
  return sum == 0 ? 0.0f : watts / (sum * sum);
}

// One row from a line, as a scanf format reads it: numbers that are missing or do not parse
// (and every number after them) read as zero, so an empty line gives a row of zeros and a line
// holding only a start frequency (the end of the last band's range) gives a row with that start.
ThresholdRow ParseRow(Works* w, const char* line, int lineNumber) {
  FieldReader in(line, lineNumber);
  ThresholdRow r{};
  r.start = in.Unsigned();
  r.secondFreq = in.Unsigned();
  float fwdW = in.Float(), fwdCount = in.Float();
  float reflW = in.Float(), reflCount = in.Float();
  float inW = in.Float(), inCount = in.Float();
  r.correction = in.Float();
  r.inLimit = in.Float();
  r.currentLimit = in.Float();
  r.reflLimit = in.Float();
  r.fwdLimit = in.Float();
  for (int32_t& v : r.extra) v = in.Int();
  r.last = in.Int();
  r.fwdFactor = Factor(fwdW, fwdCount, w->KostFORW);
  r.reflFactor = Factor(reflW, reflCount, w->KostREFL);
  r.inFactor = Factor(inW, inCount, w->KostPWRIN);
  LogProgress("->%u,%u,%02.07f,%02.07f,%02.07f,%02.07f (%02.02f,%02.02f) Soglie: PWIN %02.01f, Corrente: %02.01f, "
              "REFL: %02.01f, FWD: %02.01f\n",
              r.start, r.secondFreq, r.fwdFactor, r.reflFactor, r.inFactor, r.correction, inW, inCount, r.inLimit,
              r.currentLimit, r.reflLimit, r.fwdLimit);
  return r;
}

// The fields of a row: runs of characters between white space.
int CountFields(const char* line) {
  int fields = 0;
  for (const char* p = line; *p != '\0';) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') break;
    ++fields;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
  }
  return fields;
}

// True when the line sets the key ("Key:" and its value); *value receives the text after the colon.
bool OffsetLine(const char* line, const char* key, const char** value) {
  size_t n = strlen(key);
  if (strncmp(line, key, n) != 0 || line[n] != ':') return false;
  *value = line + n + 1;
  return true;
}

}  // namespace

void InitCalibrationDefaults(Works* w) {
  w->KostPWRIN = kDefaultKostPWRIN;
  w->KostFORW = kDefaultKostFORW;
  w->KostREFL = kDefaultKostREFL;
  w->confRows = 0;
  w->confTable = nullptr;
}

int ReadConfigFile(Works* w) {
  w->confRows = 0;
  w->confTable = nullptr;
  // Thresholds sent before this table was read (the start-up list's defaults, marked as row 0)
  // must not pass for the thresholds of the new table's row 0.
  w->tsBandSent = kTsResend;
  FILE* file = fopen(BoardPath(kConfigPath).c_str(), "r");
  if (file == nullptr) {
    LogProgress("Config File not FOUND!!\n");
    LogError("can't open /opt/set/config.txt");
    return -1;
  }
  char line[256];
  int counted = 0;
  while (ReadSettingsLine(file, line, sizeof line))
    if (line[0] != ';') ++counted;
  LogProgress("N row Config File %d \n", counted);
  if (counted > kConfRowsMax)
    LogError("config.txt has %d rows, only the first %d are used", counted, kConfRowsMax);

  rewind(file);
  int rows = 0;
  int lineNumber = 0;
  // The fewest fields of the rows read so far that hold more than a start frequency. A stored
  // table ends every row with a line feed, the row that closes the last band's range too; a last
  // line without one that holds fewer fields than that is a band's row whose writing was cut
  // off, not that closing row. It is reported: its band (from its start frequency, as far as
  // that was written) has no calibration.
  int fewestFields = 0;
  while (rows < kConfRowsMax && ReadSettingsLine(file, line, sizeof line)) {
    ++lineNumber;
    if (line[0] == ';') continue;
    const bool lineEnded = feof(file) == 0;
    const int fields = CountFields(line);
    ThresholdRow row = ParseRow(w, line, lineNumber);
    if (!lineEnded && fields < fewestFields)
      LogError("config.txt line %d: row cut short (%d of %d fields, no line end): no calibration from %u Hz on",
               lineNumber, fields, fewestFields, row.start);
    if (fields > 1 && (fewestFields == 0 || fields < fewestFields)) fewestFields = fields;
    // Every line is a row. The lookups assume rising start frequencies: a row out of order is
    // kept as the file has it and reported.
    if (rows > 0 && row.start <= w->confStore[rows - 1].start)
      LogError("config.txt line %d: start %u does not follow %u", lineNumber, row.start, w->confStore[rows - 1].start);
    w->confStore[rows++] = row;
  }
  fclose(file);
  w->confTable = rows > 0 ? w->confStore : nullptr;
  w->confRows = rows;
  return rows;
}

void LoadConfigOffsetFile(Works* w) {
  w->KostPWRIN = kDefaultKostPWRIN;
  w->KostFORW = kDefaultKostFORW;
  w->KostREFL = kDefaultKostREFL;
  FILE* file = fopen(BoardPath(kConfigOffsetPath).c_str(), "r");
  if (file == nullptr) {
    writeConfigOffset(w);
    return;
  }
  struct Key {
    const char* name;
    std::atomic<int32_t>* field;
  };
  const Key keys[] = {{"KostPWRIN", &w->KostPWRIN}, {"KostFORW", &w->KostFORW}, {"KostREFL", &w->KostREFL}};
  char line[100];
  int lineNumber = 0;
  while (ReadSettingsLine(file, line, sizeof line)) {
    ++lineNumber;
    for (const Key& k : keys) {
      const char* text = nullptr;
      if (!OffsetLine(line, k.name, &text)) continue;
      long long value = 0;
      // The value as "%i" reads it: decimal, "0x" hexadecimal or leading-zero octal.
      if (!ParseFileInteger(text, 0, &value)) {
        char outcome[24];
        snprintf(outcome, sizeof outcome, "%d kept", k.field->load());
        ReportNotANumber(kConfigOffsetPath, lineNumber, k.name, text, outcome);
        continue;
      }
      if (value < 0 || value > 4095) {
        ReportFileLine(kConfigOffsetPath, lineNumber, "%s %lld is no ADC offset, %d kept", k.name, value,
                       k.field->load());
        continue;
      }
      *k.field = static_cast<int32_t>(value);
      LogProgress("************ %s: %i\n", k.name, k.field->load());
    }
  }
  fclose(file);
}

bool writeConfigOffset(Works* w) {
  char text[128];
  int n = snprintf(text, sizeof text, "KostPWRIN: %i\nKostFORW: %i\nKostREFL: %i\n", w->KostPWRIN.load(),
                   w->KostFORW.load(), w->KostREFL.load());
  return WriteSettingsFile(kConfigOffsetPath, text, static_cast<size_t>(n));
}
