// Fixed-column input fields (Fortran Iw and Fw.d editing, blanks ignored).
#include "textio/fixedread.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace talvern {

namespace {

// Turns a column range of a text line into a double or an int. Both readers have field_text
// collect the non-blank characters, then check the syntax themselves before the C library
// converts, so forms such as "inf" or hex are rejected. ok starts false and becomes true only for
// an empty field or a finished conversion, so every other return means failure.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The field's characters with blanks removed; columns past the line end are
// blanks.
bool field_text(const std::string& line, int col, int w, std::string& out) {
  out.clear();
  if (col < 1 || w < 0) return false;
  for (int c = col; c < col + w; ++c) {
    std::size_t i = static_cast<std::size_t>(c - 1);
    if (i >= line.size()) break;
    char ch = line[i];
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') out += ch;
  }
  return true;
}

}  // namespace

double fixed_real(const std::string& line, int col, int w, int d, bool& ok) {
  ok = false;
  std::string s;
  if (!field_text(line, col, w, s) || d < 0) return 0.0;
  if (s.empty()) {
    ok = true;
    return 0.0;
  }
  std::size_t i = 0;
  std::string mant;  // sign and digits, without the point
  if (s[i] == '+' || s[i] == '-') mant += s[i++];
  int digits = 0;
  int after_point = 0;
  bool point = false;
  while (i < s.size() && (is_digit(s[i]) || (s[i] == '.' && !point))) {
    if (s[i] == '.') {
      point = true;
    } else {
      mant += s[i];
      ++digits;
      if (point) ++after_point;
    }
    ++i;
  }
  if (digits == 0) return 0.0;
  long exponent = 0;
  if (i < s.size()) {
    char c = s[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D') ++i;
    else if (c != '+' && c != '-') return 0.0;
    std::string e;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) e += s[i++];
    int edigits = 0;
    while (i < s.size() && is_digit(s[i])) {
      e += s[i++];
      ++edigits;
    }
    // Six digits at most keep strtol and the shift arithmetic within a long.
    if (edigits == 0 || i != s.size() || edigits > 6) return 0.0;
    exponent = std::strtol(e.c_str(), nullptr, 10);
  }
  // digits * 10^(exponent - decimals), converted in one correctly rounded step.
  long shift = exponent - (point ? after_point : d);
  // "1.5-3" gives mant "15", one decimal and exponent -3, so "15e-4"; d plays no part once a point
  // is present.
  std::string t = mant + "e" + std::to_string(shift);
  double x = std::strtod(t.c_str(), nullptr);
  // Overflow makes strtod return infinity, which counts as a failed read.
  if (!std::isfinite(x)) return 0.0;
  ok = true;
  return x;
}

int fixed_int(const std::string& line, int col, int w, bool& ok) {
  ok = false;
  std::string s;
  if (!field_text(line, col, w, s)) return 0;
  if (s.empty()) {
    ok = true;
    return 0;
  }
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  if (i == s.size()) return 0;
  for (std::size_t j = i; j < s.size(); ++j)
    if (!is_digit(s[j])) return 0;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // value.
  errno = 0;
  long long x = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || x < INT_MIN || x > INT_MAX) return 0;
  ok = true;
  return static_cast<int>(x);
}

}  // namespace talvern
