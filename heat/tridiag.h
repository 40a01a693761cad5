// Tridiagonal linear solver of the water-flow equations; the heat solver runs
// the same sweeps, fused with the setting of its rows (heat/thermal.cpp).
#pragma once

#include <cassert>

#include "column/state.h"

namespace talvern {

// A 1-based work column of a solve, rows 1..nd+1. It is left uninitialised:
// every solve writes the rows it reads, and clearing it on each call would
// cost a sweep over the whole node capacity.
struct SolveArr {
  double v[nd + 2];
  double& operator()(int i) {
    assert(i >= 1 && i <= nd + 1);
    return v[i];
  }
  const double& operator()(int i) const {
    assert(i >= 1 && i <= nd + 1);
    return v[i];
  }
};

// Solves a(i)*x(i-1) + b(i)*x(i) + c(i)*x(i+1) = r(i), i = 1..n, by the Thomas
// algorithm without pivoting (the systems solved here are diagonally
// dominant). a(1) and c(n) are not used. The diagonal b is overwritten;
// a, c and r are left unchanged; the solution goes to x. Arr is NodeArr<double>
// or SolveArr.
template <class Arr>
void tridiag(int n, Arr& a, Arr& b, Arr& c, Arr& x, const Arr& r);

}  // namespace talvern
