// The numbers of the settings and table files: a value or a row's field counts only when it is wholly a number, and one that is refused is reported with its file, line and name.
#pragma once

#include <cstddef>
#include <string_view>

// True when text, but for blanks before and after it, is one number and nothing else: an
// optional sign and decimal digits (base 10), with base 0 also "0x" hexadecimal and leading-zero
// octal. A number beyond 64 bits reads as the nearest 64-bit value; the caller's range check
// limits it like any other number outside its range.
bool ParseFileInteger(std::string_view text, int base, long long* out);

// The same for a decimal number with optional fraction and exponent; it must be finite.
bool ParseFileFloat(std::string_view text, double* out);

// A refused value or row, on the system log at error level and on standard error:
// "<file> line <n>: " and the text.
void ReportFileLine(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// "<file> line <n>: <what> '<text>' is not a number, <outcome>" (outcome: "6666 kept", "row left
// out", ...).
void ReportNotANumber(const char* file, int line, const char* what, std::string_view text, const char* outcome);

// The blank-separated fields of one table row, read as numbers one after the other. The first
// field that is missing or not wholly a number makes the row damaged: it is reported once, with
// the outcome given here, and every later read of the row fails too.
class RowFields {
 public:
  RowFields(const char* text, const char* file, int line, const char* outcome);

  // The next field; false (nothing stored) when the row is damaged.
  bool Integer(const char* what, long long* out, int base = 10);
  bool Float(const char* what, double* out);

  // True when nothing but blanks follows the fields read; otherwise the row is damaged.
  bool End();

  bool damaged() const { return damaged_; }

 private:
  // The next field's text (empty when the row has no more fields).
  std::string_view Next();
  bool Refuse(const char* what, std::string_view field);

  const char* p_;
  const char* file_;
  int line_;
  const char* outcome_;
  bool damaged_ = false;
};
