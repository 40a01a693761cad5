#include "input/fz.h"

namespace talvern {

void fz(NodeArr<double>& z, const NodeArr<double>& dz, double& hs, int nsoil, int n) {
  hs = 0.0;
  if (n < 1) return;
  z(1) = dz(1) / 2.0;
  for (int i = 2; i <= n; ++i) {
    if (i >= nsoil + 1) hs += dz(i);
    // Mid-points of neighbours lie half of each thickness apart.
    z(i) = z(i - 1) + (dz(i - 1) + dz(i)) / 2.0;
  }
}

}  // namespace talvern
