/*
 * Sums a clear-sky flux and a cloud term that persists in saved between calls, starting from zero.
 */
#include "met/skyrad.h"

#include <cmath>

#include "numerics/libm.h"

namespace talvern {

void skyrad(double tkair, double ea, const std::array<double, 4>& hcloud, double& qli,
            double fclear, int icloud, SkyradSaved& saved) {
  // Clear-sky emissivity from vapour pressure and temperature.
  const double x = 0.7 + 5.95e-5 * ea * libm::exp(1500.0 / tkair);
  const double eps = 3.161 * x - 0.792 - 1.573 * (x * x);
  const double t2 = tkair * tkair;
  const double lc = eps * 5.67e-8 * (t2 * t2);
  // Full cover (fclear 0) under a 2 km ceiling gives 80 - 10 = 70 W/m^2.
  if (icloud > 0) saved.lk = (1.0 - fclear) * (80.0 - 5.0 * hcloud[1]);
  qli = lc + saved.lk;
}

}  // namespace talvern
