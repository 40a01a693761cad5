#include "heat/tridiag.h"

namespace talvern {

template <class Arr>
void tridiag(int n, Arr& a, Arr& b, Arr& c, Arr& x, const Arr& r) {
  // Forward elimination of the sub-diagonal. The pivot and the solution of
  // the row above are carried in locals: the chain of divisions then does not
  // wait on a store and a reload of each row.
  double bup = b(1);       // pivot of row i-1
  double xup = r(1);       // eliminated right-hand side of row i-1
  double cup = c(1);       // super-diagonal of row i-1
  x(1) = xup;
  for (int i = 2; i <= n; ++i) {
    const double m = a(i) / bup;
    bup = b(i) - m * cup;
    xup = r(i) - m * xup;
    cup = c(i);
    b(i) = bup;
    x(i) = xup;
  }
  // Back substitution.
  double xdown = x(n) / b(n);  // solution of row i+1
  x(n) = xdown;
  for (int i = n - 1; i >= 1; --i) {
    xdown = (x(i) - c(i) * xdown) / b(i);
    x(i) = xdown;
  }
}

template void tridiag(int, NodeArr<double>&, NodeArr<double>&, NodeArr<double>&, NodeArr<double>&,
                      const NodeArr<double>&);
template void tridiag(int, SolveArr&, SolveArr&, SolveArr&, SolveArr&, const SolveArr&);

}  // namespace talvern
