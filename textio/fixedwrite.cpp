// Fixed-layout output by edit-descriptor formats, with the behaviour of
// Fortran formatted output.
//
// Number conversion goes through std::to_chars, which gives printf's digits:
// the exact binary value rounded correctly to the requested digits, ties to
// even only on exact ties (0.125 with two decimals gives 0.12); Fortran
// compilers round the same way. Choices beyond that:
//  - a negative value that rounds to zero in its field is written without
//    the minus sign ("0.00");
//  - NaN or an infinity given to a numeric piece fills the field with
//    asterisks;
//  - a real given to an I piece is truncated toward zero; an integer given to
//    an F, E or G piece is converted to a real; a text given to a numeric
//    piece, or a number to an A piece, is a programming error
//    (std::invalid_argument), as is a malformed format;
//  - nX is n blanks: it moves the position and lengthens the line with blanks
//    where it passes the line's end (never overwriting what a tab-back left
//    there), so a trailing nX ends the line with its blanks; Tc, TLn and TRn
//    only move the position;
//  - Gw.d of zero takes the exponent form (0.0000E+00 for G11.4): its
//    magnitude is below 0.1, so the general rule gives that form (Fortran
//    would write 0.000 and 4 blanks instead).
#include "textio/fixedwrite.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "numerics/libm.h"

namespace talvern {

namespace {

enum class Kind { Group, Text, X, T, TL, TR, Slash, Colon, Scale, I, F, E, G, A };

struct Piece {
  Kind kind = Kind::Text;
  int rep = 1;
  int w = 0;       // field width (or column / move count for T, X)
  int d = 0;       // decimals (F, E, G) or minimum digits (I)
  int e = -1;      // exponent digits of Ew.dEe, -1 when not given
  bool has_w = false;
  bool has_d = false;
  std::string text;
  std::vector<Piece> kids;
};

[[noreturn]] void bad_format(const std::string& format, const std::string& why) {
  throw std::invalid_argument("bad format " + format + ": " + why);
}

class Parser {
 public:
  explicit Parser(const std::string& f) : f_(f) {}

  std::vector<Piece> parse() {
    skip_blanks();
    std::vector<Piece> items;
    if (i_ < f_.size() && f_[i_] == '(') {
      ++i_;
      items = list(true);
      skip_blanks();
      if (i_ != f_.size()) bad_format(f_, "text after the closing bracket");
    } else {
      items = list(false);
    }
    return items;
  }

 private:
  void skip_blanks() {
    while (i_ < f_.size() && (f_[i_] == ' ' || f_[i_] == '\t')) ++i_;
  }
  bool digit() const { return i_ < f_.size() && f_[i_] >= '0' && f_[i_] <= '9'; }
  int number() {
    skip_blanks();
    if (!digit()) bad_format(f_, "number expected");
    long v = 0;
    while (digit()) {
      v = v * 10 + (f_[i_] - '0');
      if (v > 100000) bad_format(f_, "number too large");
      ++i_;
      skip_blanks();
    }
    return static_cast<int>(v);
  }

  // Items up to the closing bracket (when `closed`) or the end of the text.
  std::vector<Piece> list(bool closed) {
    std::vector<Piece> items;
    for (;;) {
      skip_blanks();
      if (i_ >= f_.size()) {
        if (closed) bad_format(f_, "missing closing bracket");
        return items;
      }
      char c = f_[i_];
      if (c == ')') {
        if (!closed) bad_format(f_, "unbalanced closing bracket");
        ++i_;
        return items;
      }
      if (c == ',') {
        ++i_;
        continue;
      }
      item(items);
    }
  }

  void item(std::vector<Piece>& items) {
    Piece p;
    bool has_rep = false;
    bool negative = false;
    if (f_[i_] == '-' || f_[i_] == '+') {
      negative = f_[i_] == '-';
      ++i_;
      skip_blanks();
      if (!digit()) bad_format(f_, "sign without a scale factor");
    }
    if (digit()) {
      p.rep = number();
      has_rep = true;
    }
    if (i_ >= f_.size()) bad_format(f_, "piece expected");
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(f_[i_])));
    if (negative && c != 'P') bad_format(f_, "sign without a scale factor");
    ++i_;
    switch (c) {
      case 'P':
        if (!has_rep) bad_format(f_, "scale factor without a number");
        p.kind = Kind::Scale;
        p.w = negative ? -p.rep : p.rep;
        p.rep = 1;
        break;
      case 'X':
        p.kind = Kind::X;
        p.w = has_rep ? p.rep : 1;
        p.rep = 1;
        break;
      case '/':
        p.kind = Kind::Slash;
        break;
      case ':':
        p.kind = Kind::Colon;
        break;
      case '\'':
      case '"': {
        p.kind = Kind::Text;
        for (;;) {
          if (i_ >= f_.size()) bad_format(f_, "unterminated text");
          if (f_[i_] == c) {
            if (i_ + 1 < f_.size() && f_[i_ + 1] == c) {
              p.text += c;
              i_ += 2;
              continue;
            }
            ++i_;
            break;
          }
          p.text += f_[i_++];
        }
        break;
      }
      case '(':
        p.kind = Kind::Group;
        p.kids = list(true);
        break;
      case 'T': {
        p.kind = Kind::T;
        skip_blanks();
        if (i_ < f_.size() && (f_[i_] == 'L' || f_[i_] == 'l')) {
          p.kind = Kind::TL;
          ++i_;
        } else if (i_ < f_.size() && (f_[i_] == 'R' || f_[i_] == 'r')) {
          p.kind = Kind::TR;
          ++i_;
        }
        p.w = number();
        if (p.kind == Kind::T && p.w < 1) bad_format(f_, "tab to column 0");
        break;
      }
      case 'I':
      case 'F':
      case 'E':
      case 'G':
      case 'A':
        p.kind = c == 'I' ? Kind::I
               : c == 'F' ? Kind::F
               : c == 'E' ? Kind::E
               : c == 'G' ? Kind::G
                          : Kind::A;
        skip_blanks();
        if (digit()) {
          p.w = number();
          p.has_w = true;
        }
        if (p.kind != Kind::A && !p.has_w) bad_format(f_, "field width expected");
        if (p.kind != Kind::A && i_ < f_.size() && f_[i_] == '.') {
          ++i_;
          p.d = number();
          p.has_d = true;
        }
        if ((p.kind == Kind::F || p.kind == Kind::E || p.kind == Kind::G) && !p.has_d)
          bad_format(f_, "decimals expected");
        if ((p.kind == Kind::E || p.kind == Kind::G) && i_ < f_.size() &&
            (f_[i_] == 'E' || f_[i_] == 'e')) {
          ++i_;
          p.e = number();
          if (p.e < 1) bad_format(f_, "exponent width 0");
        }
        break;
      default:
        bad_format(f_, std::string("unknown piece '") + f_[i_ - 1] + "'");
    }
    // A scale factor may be followed directly by its edit descriptor
    // (1PE11.4): the next call takes it.
    items.push_back(std::move(p));
  }

  const std::string& f_;
  std::size_t i_ = 0;
};

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

std::string right(const std::string& s, int w) {
  if (w <= 0) return s;  // width 0: as many columns as needed
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string edit_int(long long v, int w, int m, bool has_m) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (has_m) {
    if (m == 0 && v == 0) digits.clear();
    while (static_cast<int>(digits.size()) < m) digits = "0" + digits;
  }
  return right((v < 0 ? "-" : "") + digits, w);
}

// Fw.d of x (already scaled), laid out in one buffer: the sign, the digits,
// the point that d = 0 adds.
std::string edit_f(double x, int w, int d) {
  if (!std::isfinite(x)) return stars(w);
  char buf[401];  // a sign, the longest fixed form written (399 characters), a point
  char* const num = buf + 1;
  const auto res = std::to_chars(num, num + 399, std::fabs(x), std::chars_format::fixed, d);
  if (res.ec != std::errc()) return stars(w);
  char* end = res.ptr;
  if (d == 0) *end++ = '.';
  bool zero = true;  // a negative value that rounds to zero has no minus sign
  for (const char* c = num; c < end && zero; ++c) zero = *c < '1' || *c > '9';
  const bool neg = std::signbit(x) && !zero;
  char* begin = num;
  if (neg) *--begin = '-';
  if (w > 0 && end - begin > w && end - num > 1 && num[0] == '0' && num[1] == '.') {
    // the leading zero is optional
    begin = num + 1;
    if (neg) *--begin = '-';
  }
  const auto len = static_cast<std::size_t>(end - begin);
  if (w <= 0) return std::string(begin, len);
  if (len > static_cast<std::size_t>(w)) return stars(w);
  std::string out(static_cast<std::size_t>(w) - len, ' ');
  out.append(begin, len);
  return out;
}

constexpr char digit(int v) { return static_cast<char>('0' + v); }

// Ew.d (Ee) of x with scale factor k, any widths.
std::string edit_e_general(double x, int w, int d, int e, int k) {
  if (!std::isfinite(x)) return stars(w);
  int sig = k <= 0 ? d + k : d + 1;
  if (sig < 1 || (k > 0 && k >= d + 2)) return stars(w);
  std::string digits;
  int exp10 = 0;  // x = 0.digits * 10^exp10
  if (x == 0.0) {
    digits.assign(static_cast<std::size_t>(sig), '0');
  } else {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(x),
                                   std::chars_format::scientific, sig - 1);
    if (res.ec != std::errc()) return stars(w);
    std::string s(buf, res.ptr);
    std::size_t epos = s.find('e');
    for (std::size_t i = 0; i < epos; ++i)
      if (s[i] != '.') digits += s[i];
    exp10 = std::atoi(s.c_str() + epos + 1) + 1;
  }
  int shown = x == 0.0 ? 0 : exp10 - k;
  std::string mant;
  if (k <= 0) {
    mant = "0." + std::string(static_cast<std::size_t>(-k), '0') + digits;
  } else {
    mant = digits.substr(0, static_cast<std::size_t>(k)) + "." +
           digits.substr(static_cast<std::size_t>(k));
  }
  int ashown = shown < 0 ? -shown : shown;
  std::string ex;
  char sign = shown < 0 ? '-' : '+';
  if (e < 0) {
    // E+dd, or +ddd from 100 on (the letter gives way to the third digit)
    if (ashown <= 99) {
      ex = {'E', sign, digit(ashown / 10), digit(ashown % 10)};
    } else if (ashown <= 999) {
      ex = {sign, digit(ashown / 100), digit(ashown / 10 % 10), digit(ashown % 10)};
    } else {
      return stars(w);
    }
  } else {
    std::string ed = std::to_string(ashown);
    if (static_cast<int>(ed.size()) > e) return stars(w);
    ex = std::string("E") + sign + std::string(static_cast<std::size_t>(e) - ed.size(), '0') + ed;
  }
  bool neg = std::signbit(x) && x != 0.0;
  std::string full(neg ? "-" : "");
  full += mant;
  full += ex;
  if (w > 0 && static_cast<int>(full.size()) > w && k <= 0) {
    full.assign(neg ? "-" : "");
    full.append(mant, 1, std::string::npos);  // the leading zero is optional
    full += ex;
  }
  return right(full, w);
}

// Ew.d (Ee) of x with scale factor k. The widths of every format of a run
// are small: those are laid out in one buffer, without the strings of the
// general form (a report writes a few million such fields); the result is
// the same character for character.
std::string edit_e(double x, int w, int d, int e, int k) {
  const int sig = k <= 0 ? d + k : d + 1;
  if (!std::isfinite(x) || sig < 1 || sig > 30 || k < -20 || e > 20 || w > 80)
    return edit_e_general(x, w, d, e, k);
  if (k > 0 && k >= d + 2) return stars(w);
  char digits[32];  // x = 0.digits * 10^exp10
  int exp10 = 0;
  if (x == 0.0) {
    std::memset(digits, '0', static_cast<std::size_t>(sig));
  } else {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x),
                                   std::chars_format::scientific, sig - 1);
    if (res.ec != std::errc()) return stars(w);
    const char* c = buf;
    int n = 0;
    for (; *c != 'e'; ++c)
      if (*c != '.') digits[n++] = *c;
    ++c;
    const bool eneg = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    for (; c < res.ptr; ++c) exp10 = 10 * exp10 + (*c - '0');
    exp10 = (eneg ? -exp10 : exp10) + 1;
  }
  const int shown = x == 0.0 ? 0 : exp10 - k;
  const int ashown = shown < 0 ? -shown : shown;
  const char sign = shown < 0 ? '-' : '+';
  char ex[24];
  int el = 0;
  if (e < 0) {
    // E+dd, or +ddd from 100 on (the letter gives way to the third digit)
    if (ashown <= 99) {
      ex[el++] = 'E';
      ex[el++] = sign;
      ex[el++] = digit(ashown / 10);
      ex[el++] = digit(ashown % 10);
    } else if (ashown <= 999) {
      ex[el++] = sign;
      ex[el++] = digit(ashown / 100);
      ex[el++] = digit(ashown / 10 % 10);
      ex[el++] = digit(ashown % 10);
    } else {
      return stars(w);
    }
  } else {
    char ed[12];
    const auto r = std::to_chars(ed, ed + sizeof ed, ashown);
    const int nd = static_cast<int>(r.ptr - ed);
    if (nd > e) return stars(w);
    ex[el++] = 'E';
    ex[el++] = sign;
    for (int i = nd; i < e; ++i) ex[el++] = '0';
    for (int i = 0; i < nd; ++i) ex[el++] = ed[i];
  }
  // sign, mantissa (0.ddd, or with k > 0 k digits before the point), exponent
  char full[96];
  int len = 0;
  const bool neg = std::signbit(x) && x != 0.0;
  if (neg) full[len++] = '-';
  if (k <= 0) {
    // the leading zero is optional: left out when the field is too narrow
    const int rest = 1 + -k + sig + el;  // the point, zeros, digits, exponent
    if (w <= 0 || len + 1 + rest <= w) full[len++] = '0';
    full[len++] = '.';
    for (int i = 0; i < -k; ++i) full[len++] = '0';
    std::memcpy(full + len, digits, static_cast<std::size_t>(sig));
    len += sig;
  } else {
    std::memcpy(full + len, digits, static_cast<std::size_t>(k));
    len += k;
    full[len++] = '.';
    std::memcpy(full + len, digits + k, static_cast<std::size_t>(sig - k));
    len += sig - k;
  }
  std::memcpy(full + len, ex, static_cast<std::size_t>(el));
  len += el;
  if (w <= 0) return std::string(full, static_cast<std::size_t>(len));
  if (len > w) return stars(w);
  std::string out(static_cast<std::size_t>(w - len), ' ');
  out.append(full, static_cast<std::size_t>(len));
  return out;
}

// Gw.d (Ee) of x with scale factor k: fixed form when the magnitude rounded
// to d significant digits lies in [0.1, 10^d), else the E form (zero too).
std::string edit_g(double x, int w, int d, int e, int k) {
  if (!std::isfinite(x)) return stars(w);
  int nblank = e < 0 ? 4 : e + 2;
  if (x == 0.0) return edit_e(0.0, w, d, e, k);  // magnitude below 0.1
  int sig = d > 0 ? d : 1;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(x),
                                 std::chars_format::scientific, sig - 1);
  if (res.ec != std::errc()) return stars(w);
  *res.ptr = '\0';
  int x10 = std::atoi(std::strchr(buf, 'e') + 1);  // rounded value = m * 10^x10, 1 <= m < 10
  if (x10 >= -1 && x10 <= d - 1) {
    int dec = d - 1 - x10;
    std::string f = edit_f(x, w - nblank, dec);
    if (f.find('*') != std::string::npos) return stars(w);
    return f + std::string(static_cast<std::size_t>(nblank), ' ');
  }
  return edit_e(x, w, d, e, k);
}

class Writer {
 public:
  Writer(const std::string& format, const std::vector<FmtValue>& values)
      : format_(format), values_(values) {}

  std::string run(const std::vector<Piece>& top) {
    std::size_t revert = 0;
    for (std::size_t i = 0; i < top.size(); ++i)
      if (top[i].kind == Kind::Group) revert = i;
    bool has_data = contains_data_from(top, 0);
    if (!contains_data_from(top, revert)) revert = 0;
    std::size_t start = 0;
    for (;;) {
      if (exec(top, start)) break;         // stopped for want of a value
      if (next_ >= values_.size()) break;  // format done, nothing left
      // Values remain: a new line, and the format resumes at its last
      // top-level group (or its beginning).
      if (!has_data) bad_format(format_, "values left over and no piece to take them");
      end_line();
      start = revert;
    }
    end_line();
    return out_;
  }

 private:
  static bool contains_data(const Piece& p) {
    switch (p.kind) {
      case Kind::I:
      case Kind::F:
      case Kind::E:
      case Kind::G:
      case Kind::A:
        return true;
      case Kind::Group:
        for (const Piece& k : p.kids)
          if (contains_data(k)) return true;
        return false;
      default:
        return false;
    }
  }
  static bool contains_data_from(const std::vector<Piece>& top, std::size_t from) {
    for (std::size_t i = from; i < top.size(); ++i)
      if (contains_data(top[i])) return true;
    return false;
  }

  // Runs the pieces from `start`; true when output stops for want of a value.
  bool exec(const std::vector<Piece>& items, std::size_t start) {
    for (std::size_t i = start; i < items.size(); ++i) {
      const Piece& p = items[i];
      for (int r = 0; r < p.rep; ++r) {
        switch (p.kind) {
          case Kind::Group:
            if (exec(p.kids, 0)) return true;
            break;
          case Kind::Text:
            put(p.text);
            break;
          case Kind::X:
            pos_ += static_cast<std::size_t>(p.w);
            if (line_.size() < pos_) line_.append(pos_ - line_.size(), ' ');
            break;
          case Kind::TR:
            pos_ += static_cast<std::size_t>(p.w);
            break;
          case Kind::TL:
            pos_ = static_cast<std::size_t>(p.w) > pos_ ? 0 : pos_ - static_cast<std::size_t>(p.w);
            break;
          case Kind::T:
            pos_ = static_cast<std::size_t>(p.w - 1);
            break;
          case Kind::Slash:
            end_line();
            break;
          case Kind::Colon:
            if (next_ >= values_.size()) return true;
            break;
          case Kind::Scale:
            scale_ = p.w;
            break;
          default:
            if (next_ >= values_.size()) return true;
            put(edit(p, values_[next_++]));
            break;
        }
      }
    }
    return false;
  }

  std::string edit(const Piece& p, const FmtValue& v) {
    if (p.kind == Kind::A) {
      const std::string* s = std::get_if<std::string>(&v);
      if (!s) bad_format(format_, "a number given to an A piece");
      if (!p.has_w) return *s;
      std::size_t w = static_cast<std::size_t>(p.w);
      if (s->size() >= w) return s->substr(0, w);
      return std::string(w - s->size(), ' ') + *s;
    }
    if (std::holds_alternative<std::string>(v)) bad_format(format_, "a text given to a numeric piece");
    if (p.kind == Kind::I) {
      long long iv;
      if (const int* ip = std::get_if<int>(&v)) {
        iv = *ip;
      } else {
        double x = std::get<double>(v);
        if (!std::isfinite(x) || std::fabs(x) >= 9.0e18) return stars(p.w);
        iv = static_cast<long long>(std::trunc(x));
      }
      return edit_int(iv, p.w, p.d, p.has_d);
    }
    double x = std::holds_alternative<int>(v) ? static_cast<double>(std::get<int>(v)) : std::get<double>(v);
    switch (p.kind) {
      case Kind::F:
        return edit_f(std::isfinite(x) ? x * libm::pow(10.0, scale_) : x, p.w, p.d);
      case Kind::E:
        return edit_e(x, p.w, p.d, p.e, scale_);
      default:
        return edit_g(x, p.w, p.d, p.e, scale_);
    }
  }

  void put(const std::string& s) {
    if (pos_ > line_.size()) line_.append(pos_ - line_.size(), ' ');
    if (pos_ == line_.size())
      line_ += s;  // the usual case: the line grows
    else
      line_.replace(pos_, std::min(s.size(), line_.size() - pos_), s);
    pos_ += s.size();
  }

  void end_line() {
    out_ += line_;
    out_ += '\n';
    line_.clear();
    pos_ = 0;
  }

  const std::string& format_;
  const std::vector<FmtValue>& values_;
  std::size_t next_ = 0;  // next value to write
  int scale_ = 0;         // current kP scale factor
  std::string line_;
  std::size_t pos_ = 0;
  std::string out_;
};

// The pieces of `format`, parsed on its first use. The formats of a run are
// a few dozen fixed texts, each written thousands of times; the cache is kept
// per thread and emptied should it ever grow past any such set.
const std::vector<Piece>& parsed(const std::string& format) {
  constexpr std::size_t max_formats = 512;
  thread_local std::unordered_map<std::string, std::vector<Piece>> cache;
  auto it = cache.find(format);
  if (it != cache.end()) return it->second;
  std::vector<Piece> top = Parser(format).parse();  // a malformed format throws, uncached
  if (cache.size() >= max_formats) cache.clear();
  return cache.emplace(format, std::move(top)).first->second;
}

}  // namespace

std::string fmt(const std::string& format, const std::vector<FmtValue>& values) {
  return Writer(format, values).run(parsed(format));
}

void fwrite(std::ostream& out, const std::string& format, const std::vector<FmtValue>& values) {
  out << fmt(format, values);
}

std::string freeline(const std::vector<FmtValue>& items) {
  std::string s = " ";
  for (const FmtValue& v : items) {
    if (const std::string* t = std::get_if<std::string>(&v)) {
      s += *t;
    } else if (const int* i = std::get_if<int>(&v)) {
      s += ' ';
      s += std::to_string(*i);
    } else {
      char buf[64];
      std::snprintf(buf, sizeof buf, " %.7g", std::get<double>(v));
      s += buf;
    }
  }
  s += '\n';
  return s;
}

void freewrite(std::ostream& out, std::initializer_list<FmtValue> items) { out << freeline(items); }

void freewrite(std::ostream& out, const std::vector<FmtValue>& items) { out << freeline(items); }

}  // namespace talvern
