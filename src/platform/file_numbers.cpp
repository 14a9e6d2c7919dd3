// The numbers of the settings and table files: a value or a row's field counts only when it is wholly a number, and one that is refused is reported with its file, line and name.
#include "platform/file_numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return text;
}

// A field as a report quotes it: at most this many characters.
constexpr int kShownMax = 40;

int Shown(std::string_view text) { return static_cast<int>(text.size() < kShownMax ? text.size() : kShownMax); }

}  // namespace

bool ParseFileInteger(std::string_view text, int base, long long* out) {
  text = Trimmed(text);
  // strtoll would skip other white space and accept what follows a number; the copy ends where
  // the field ends, and the whole of it must be used.
  if (text.empty() || text.size() > 64) return false;
  char buf[72];
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  if (buf[0] != '+' && buf[0] != '-' && (buf[0] < '0' || buf[0] > '9')) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(buf, &end, base);
  if (end == buf || *end != '\0') return false;
  *out = v;  // beyond 64 bits: LLONG_MAX or LLONG_MIN, which the range checks limit
  return true;
}

bool ParseFileFloat(std::string_view text, double* out) {
  text = Trimmed(text);
  if (text.empty() || text.size() > 64) return false;
  char buf[72];
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  // Digits, a sign or a point first: strtod's "inf", "nan" and leading white space are no values.
  char c = buf[0];
  if (c != '+' && c != '-' && c != '.' && (c < '0' || c > '9')) return false;
  char* end = nullptr;
  double v = strtod(buf, &end);
  if (end == buf || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

void ReportFileLine(const char* file, int line, const char* fmt, ...) {
  char text[768];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  LogErrorAndStderr("%s line %d: %s", file, line, text);
}

void ReportNotANumber(const char* file, int line, const char* what, std::string_view text, const char* outcome) {
  text = Trimmed(text);
  ReportFileLine(file, line, "%s '%.*s' is not a number, %s", what, Shown(text), text.data(), outcome);
}

RowFields::RowFields(const char* text, const char* file, int line, const char* outcome)
    : p_(text), file_(file), line_(line), outcome_(outcome) {}

std::string_view RowFields::Next() {
  while (Blank(*p_)) ++p_;
  const char* start = p_;
  while (*p_ != '\0' && !Blank(*p_)) ++p_;
  return std::string_view(start, static_cast<size_t>(p_ - start));
}

bool RowFields::Refuse(const char* what, std::string_view field) {
  if (!damaged_) {
    if (field.empty()) {
      ReportFileLine(file_, line_, "%s missing, %s", what, outcome_);
    } else {
      ReportNotANumber(file_, line_, what, field, outcome_);
    }
  }
  damaged_ = true;
  return false;
}

bool RowFields::Integer(const char* what, long long* out, int base) {
  if (damaged_) return false;
  std::string_view field = Next();
  if (!ParseFileInteger(field, base, out)) return Refuse(what, field);
  return true;
}

bool RowFields::Float(const char* what, double* out) {
  if (damaged_) return false;
  std::string_view field = Next();
  if (!ParseFileFloat(field, out)) return Refuse(what, field);
  return true;
}

bool RowFields::End() {
  if (damaged_) return false;
  while (Blank(*p_)) ++p_;
  if (*p_ == '\0') return true;
  std::string_view rest(p_);
  ReportFileLine(file_, line_, "'%.*s' follows the last field, %s", Shown(rest), rest.data(), outcome_);
  damaged_ = true;
  return false;
}
