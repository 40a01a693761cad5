// Free-format (list-directed) reading, as Fortran list-directed input does it.
//
// A line end counts as a blank, so a comma standing first on the line after a
// value is still that value's separator. Tabs and the carriage return of a
// CR LF line end count as blanks; a carriage return alone ends a line. A
// repeat count applies within one read only: copies left over when the read
// ends are dropped.
// The end of the file inside a read is reported at the file's last line.
#include "textio/freeread.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "textio/quote.h"

namespace talvern {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool ends_token(char c) { return is_blank(c) || c == ',' || c == '/'; }

// Integer: optional sign and digits only.
bool parse_int(const std::string& s, int& v) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (std::size_t j = i; j < s.size(); ++j)
    if (!is_digit(s[j])) return false;
  errno = 0;
  long long x = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

// Real: [sign] digits [. [digits]] or [sign] . digits, then an optional
// exponent E, e, D or d with optional sign and digits. The value must be
// finite.
bool parse_real(const std::string& s, double& v) {
  std::string t;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) t += s[i++];
  int mdigits = 0;
  while (i < s.size() && is_digit(s[i])) {
    t += s[i++];
    ++mdigits;
  }
  if (i < s.size() && s[i] == '.') {
    t += s[i++];
    while (i < s.size() && is_digit(s[i])) {
      t += s[i++];
      ++mdigits;
    }
  }
  if (mdigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    t += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) t += s[i++];
    int edigits = 0;
    while (i < s.size() && is_digit(s[i])) {
      t += s[i++];
      ++edigits;
    }
    if (edigits == 0) return false;
  }
  if (i != s.size()) return false;
  double x = std::strtod(t.c_str(), nullptr);
  if (!std::isfinite(x)) return false;
  v = x;
  return true;
}

}  // namespace

FreeReader::FreeReader(std::istream& in, std::string file) : in_(in), file_(std::move(file)) {}

// One line of the file. A carriage return followed by anything but a line
// feed ends a line too (files with lines ended by a carriage return alone):
// the rest of what was read is kept and split as it is used.
bool FreeReader::raw_line(std::string& text) {
  if (!pending_) {
    if (!std::getline(in_, rest_)) return false;
    rest_pos_ = 0;
  }
  const auto cr = rest_.find('\r', rest_pos_);
  if (cr != std::string::npos && cr + 1 < rest_.size()) {
    text.assign(rest_, rest_pos_, cr - rest_pos_);
    rest_pos_ = cr + 1;
    pending_ = true;
  } else {
    text.assign(rest_, rest_pos_, std::string::npos);
    pending_ = false;
  }
  return true;
}

bool FreeReader::load_line() {
  if (!raw_line(buf_)) {
    have_line_ = false;
    return false;
  }
  ++line_;
  pos_ = 0;
  have_line_ = true;
  return true;
}

bool FreeReader::begin() {
  end();
  while (load_line()) {
    for (char c : buf_)
      if (!is_blank(c)) return true;
  }
  return false;
}

void FreeReader::end() {
  have_line_ = false;
  ended_ = false;
  repeat_left_ = 0;
  after_value_ = false;
}

bool FreeReader::next_line(std::string& text) {
  end();
  if (!raw_line(text)) return false;
  ++line_;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return true;
}

// Moves to the next non-blank character of the read, over line ends.
bool FreeReader::skip_to_item(const std::string& field) {
  if (!have_line_ && !load_line()) fail_eof(field);
  for (;;) {
    while (pos_ < buf_.size() && is_blank(buf_[pos_])) ++pos_;
    if (pos_ < buf_.size()) return true;
    if (!load_line()) fail_eof(field);
  }
}

FreeReader::Item FreeReader::next_item(const std::string& field) {
  if (repeat_left_ > 0) {
    --repeat_left_;
    return repeat_item_;
  }
  skip_to_item(field);
  if (buf_[pos_] == ',' && after_value_) {  // the separator of the last value
    ++pos_;
    skip_to_item(field);
  }
  after_value_ = false;
  Item item;
  item.line = line_;
  char c = buf_[pos_];
  if (c == ',') {
    ++pos_;
    item.null = true;
    return item;
  }
  if (c == '/') {
    ++pos_;
    item.slash = true;
    ended_ = true;
    return item;
  }
  item = scan_value(field);
  after_value_ = true;
  return item;
}

FreeReader::Item FreeReader::scan_value(const std::string& field) {
  Item item;
  item.line = line_;
  std::size_t start = pos_;
  // A repeat count r* (digits then an asterisk).
  std::size_t j = pos_;
  while (j < buf_.size() && is_digit(buf_[j])) ++j;
  int count = 1;
  bool repeated = false;
  if (j > pos_ && j < buf_.size() && buf_[j] == '*') {
    std::string digits = buf_.substr(pos_, j - pos_);
    if (!parse_int(digits, count) || count < 1) {
      std::size_t k = j + 1;
      while (k < buf_.size() && !ends_token(buf_[k])) ++k;
      Item bad;
      bad.line = line_;
      bad.text = buf_.substr(start, k - start);
      fail_value(field, "a repeat count above 0", bad);
    }
    repeated = true;
    pos_ = j + 1;
  }
  if (repeated && (pos_ >= buf_.size() || ends_token(buf_[pos_]))) {
    item.null = true;  // r*: r empty fields
  } else if (buf_[pos_] == '\'' || buf_[pos_] == '"') {
    item.quoted = true;
    item.text = scan_quoted(buf_[pos_], field);
  } else {
    std::size_t k = pos_;
    while (k < buf_.size() && !ends_token(buf_[k])) ++k;
    item.text = buf_.substr(pos_, k - pos_);
    pos_ = k;
  }
  if (repeated) {
    repeat_item_ = item;
    repeat_left_ = count - 1;
  }
  return item;
}

// Quoted text from the opening quote at pos_; may continue over line ends
// (which are not part of the text); a doubled quote stands for one.
std::string FreeReader::scan_quoted(char quote, const std::string& field) {
  std::string text;
  ++pos_;
  for (;;) {
    if (pos_ >= buf_.size()) {
      if (!load_line()) fail_eof(field);
      continue;
    }
    char c = buf_[pos_];
    if (c == quote) {
      if (pos_ + 1 < buf_.size() && buf_[pos_ + 1] == quote) {
        text += quote;
        pos_ += 2;
        continue;
      }
      ++pos_;
      return text;
    }
    text += c;
    ++pos_;
  }
}

void FreeReader::get(int& v, const std::string& field) {
  if (ended_) return;
  Item item = next_item(field);
  if (item.slash || item.null) return;
  if (item.quoted || !parse_int(item.text, v)) fail_value(field, "an integer", item);
}

void FreeReader::get(double& v, const std::string& field) {
  if (ended_) return;
  Item item = next_item(field);
  if (item.slash || item.null) return;
  if (item.quoted || !parse_real(item.text, v)) fail_value(field, "a real number", item);
}

void FreeReader::get(std::string& v, const std::string& field) {
  if (ended_) return;
  Item item = next_item(field);
  if (item.slash || item.null) return;
  v = item.text;
}

void FreeReader::fail_eof(const std::string& field) {
  throw InputError("Error reading file " + quote(file_) + " at line " + std::to_string(line_) +
                       ": end of file while reading " + field,
                   InputError::Kind::EndOfFile, line_);
}

void FreeReader::fail_value(const std::string& field, const std::string& expected,
                            const Item& item) {
  throw InputError("Error reading file " + quote(file_) + " at line " + std::to_string(item.line) +
                       ": expected " + expected + " for " + field + ", found " + quote(item.text),
                   InputError::Kind::BadValue, item.line);
}

}  // namespace talvern
