#include "met/fvaprw.h"

#include "numerics/libm.h"

namespace talvern {

double fvaprw(double t, double rh, double e0) {
  // Magnus form of the saturation curve over liquid water.
  const double x = 17.502 * (t - 273.16) / (t - 32.18);
  return libm::exp(x) * rh * e0 / 100.0;
}

}  // namespace talvern
