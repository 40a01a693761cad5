// Fixed-layout output: lines laid out by an edit-descriptor format such as
//   "(1x,'day',I4,2X,F8.2,1P,E11.4/)"
// Pieces: quoted text (apostrophes, a doubled one stands for one), nX blanks,
// Tc tab to column c, / ends the line (an empty line where nothing stands
// between two slashes), Iw, Fw.d, Ew.d, 1P scale factor (one digit before the
// point in E, and as Fortran does for F and G), Gw.d general form, Aw and A
// text, repeat counts before a piece or a bracketed group. A number that does
// not fit its field fills it with asterisks. When the values outlast the
// format, a new line starts and the format resumes at its last top-level
// bracketed group (or at its beginning when it has none), as Fortran does;
// output stops at the first value piece for which no value remains.
//
// Each call writes whole lines: the text always ends with a line end.
//
// Choices: numbers are rounded correctly from their exact binary value (ties
// to even only on exact ties); a negative number that rounds to zero is
// written without its minus sign; NaN or an infinity fills its field with
// asterisks; a real given to an I piece is truncated toward zero; nX and Tc
// only move the position, so a trailing nX adds no blanks at the line end
// (the blanks of a field, such as the 4 after the fixed form of G, stay).
// A malformed format, or a value of the wrong kind for its piece, throws
// std::invalid_argument.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace talvern {

using FmtValue = std::variant<int, double, std::string>;

// Formats values by `format` into complete lines (each ending with '\n').
std::string fmt(const std::string& format, const std::vector<FmtValue>& values);
inline std::string fmt(const std::string& format, std::initializer_list<FmtValue> values = {}) {
  return fmt(format, std::vector<FmtValue>(values));
}

// Writes fmt(format, values) to `out`.
void fwrite(std::ostream& out, const std::string& format, const std::vector<FmtValue>& values);
inline void fwrite(std::ostream& out, const std::string& format,
                   std::initializer_list<FmtValue> values = {}) {
  fwrite(out, format, std::vector<FmtValue>(values));
}

// Free-format output line: one leading blank, then the items one after
// another; texts are written as they are, an integer as its digits preceded
// by one blank, a real in a short general form preceded by one blank.
std::string freeline(const std::vector<FmtValue>& items);
inline std::string freeline(std::initializer_list<FmtValue> items) {
  return freeline(std::vector<FmtValue>(items));
}
void freewrite(std::ostream& out, std::initializer_list<FmtValue> items);
void freewrite(std::ostream& out, const std::vector<FmtValue>& items);

}  // namespace talvern
