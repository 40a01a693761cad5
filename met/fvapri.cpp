/*
 * Scales e0 by rh/100 and a Magnus exponential; both formulas give x = 0 at t = 273.16.
 */
#include "met/fvapri.h"

#include "column/state.h"
#include "numerics/libm.h"

namespace talvern {

double fvapri(double t, double rh, double e0) {
  double x;
  if (t <= tfreeze) {
    x = 22.452 * (t - 273.16) / (t - 0.61);  // over ice
  } else {
    x = 17.502 * (t - 273.16) / (t - 32.18);  // over water
  }
  return libm::exp(x) * rh * e0 / 100.0;
}

}  // namespace talvern
