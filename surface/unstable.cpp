#include <algorithm>
#include <cmath>

#include "numerics/libm.h"
#include "surface/qturb.h"

namespace talvern {

double unstable(double L, double z, double zr, int kind) {
  // The length is kept at least 0.1 m (and 100 roughness lengths) in
  // magnitude so that the corrections stay bounded in near-free convection.
  const double le = std::min(L, std::min(-100.0 * zr, -0.1));
  const double zeta = z / le;
  const double x = libm::pow(1.0 - 16.0 * zeta, 0.25);
  if (kind == 1)
    return 2.0 * libm::log((1.0 + x) / 2.0) + libm::log((1.0 + x * x) / 2.0) - 2.0 * std::atan(x) +
           1.5707963;
  return 2.0 * libm::log((1.0 + x * x) / 2.0);
}

}  // namespace talvern
