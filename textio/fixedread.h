// Fixed-column input fields, read as Fortran formatted input reads Iw and
// Fw.d: columns are 1-based; blanks (and tabs) in a field are ignored; an
// empty field, or one that lies past the end of the line, reads as 0; a real
// written without a decimal point has d implied decimals (F5.1: "  123"
// reads 12.3), also when an exponent follows. A real may carry an exponent
// E, D (either case) or a bare sign ("1.5-3" is 1.5e-3). Text that is not a
// number gives ok = false and the result 0.
#pragma once

#include <string>

namespace talvern {

// The real in columns col .. col+w-1 of `line`, with d implied decimals.
double fixed_real(const std::string& line, int col, int w, int d, bool& ok);

// The integer in columns col .. col+w-1 of `line`.
int fixed_int(const std::string& line, int col, int w, bool& ok);

}  // namespace talvern
