#include "heat/tridiag.h"

namespace talvern {

template <class Arr>
void tridiag(int n, Arr& a, Arr& b, Arr& c, Arr& x, const Arr& r) {
  // Forward elimination of the sub-diagonal.
  x(1) = r(1);
  for (int i = 2; i <= n; ++i) {
    const double m = a(i) / b(i - 1);
    b(i) = b(i) - m * c(i - 1);
    x(i) = r(i) - m * x(i - 1);
  }
  // Back substitution.
  x(n) = x(n) / b(n);
  for (int i = n - 1; i >= 1; --i) x(i) = (x(i) - c(i) * x(i + 1)) / b(i);
}

template void tridiag(int, NodeArr<double>&, NodeArr<double>&, NodeArr<double>&, NodeArr<double>&,
                      const NodeArr<double>&);
template void tridiag(int, SolveArr&, SolveArr&, SolveArr&, SolveArr&, const SolveArr&);

}  // namespace talvern
