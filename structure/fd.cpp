/*
 * Quartic law for grain diameter, held constant from 400 kg/m^3 and zero for ice or water.
 */
#include "structure/fd.h"

#include <cmath>

namespace talvern {

double fd(double rho) {
  if (rho >= 1000.0 || std::fabs(rho - 917.0) < 1e-12) return 0.0;
  // The quartic below reaches this same value at 400, so the branches meet.
  if (rho >= 400.0) return 0.002976;
  const double d = 1.1e-13 * std::pow(rho, 4) + 0.00016;
  return d < 2.5e-5 ? 2.5e-5 : d;
}

}  // namespace talvern
