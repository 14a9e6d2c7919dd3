// The numbers of the tuner's plain-text table files and the text of a table file before it is written whole.
#include "tuner/table_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

uint32_t ReadUnsignedAutoBase(const char** text) {
  char* end = nullptr;
  unsigned long long v = strtoull(*text, &end, 0);
  if (end == *text) return 0;
  *text = end;
  return static_cast<uint32_t>(v);
}

int32_t ReadDecimal(const char** text) {
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(*text, &end, 10);
  if (end == *text) return 0;
  *text = end;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

float ReadFloat(const char** text) {
  char* end = nullptr;
  float v = strtof(*text, &end);
  if (end == *text) return 0.0f;
  *text = end;
  return std::isfinite(v) ? v : 0.0f;  // "nan" and "inf" are no usable setting
}

void AppendFormat(std::string* out, const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n > 0) out->append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}
