// Tridiagonal linear solver shared by the heat and the water-flow equations.
#pragma once

#include "column/state.h"

namespace talvern {

// Solves a(i)*x(i-1) + b(i)*x(i) + c(i)*x(i+1) = r(i), i = 1..n, by the Thomas
// algorithm without pivoting (the systems solved here are diagonally
// dominant). a(1) and c(n) are not used. The diagonal b is overwritten;
// a, c and r are left unchanged; the solution goes to x.
void tridiag(int n, NodeArr<double>& a, NodeArr<double>& b, NodeArr<double>& c,
             NodeArr<double>& x, const NodeArr<double>& r);

}  // namespace talvern
