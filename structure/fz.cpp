#include "structure/fz.h"

namespace talvern {

void fz(NodeArr<double>& z, const NodeArr<double>& dz, double& hs, int nsoil, int n) {
  hs = 0.0;
  if (n < 1) return;
  // The running sums are carried in locals, not reread from the arrays.
  double zdown = dz(1) / 2.0;  // mid-point height of node i-1
  double dzdown = dz(1);       // thickness of node i-1
  double h = 0.0;
  z(1) = zdown;
  for (int i = 2; i <= n; ++i) {
    const double dzi = dz(i);
    if (i >= nsoil + 1) h += dzi;
    // Mid-points of neighbours lie half of each thickness apart.
    zdown = zdown + (dzdown + dzi) / 2.0;
    z(i) = zdown;
    dzdown = dzi;
  }
  hs = h;
}

}  // namespace talvern
