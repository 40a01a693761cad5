#include "heat/dblcurve.h"

namespace talvern {

double dblcurve(double td, double bw, double bwmin, double afree, double abnd43, double td13,
                double dlf, int melt) {
  double s = 0.0;
  // Free water: the curve is flat once afree*td is so large that dlf is 0.
  if (melt > 0 || (td > 0.0 && afree * td <= 1000.0)) {
    const double g = afree * dlf;
    s = 2.0 * td * (g * g) * (bw - bwmin);
  }
  // Water bound to soil grains.
  if (bwmin > 0.0) {
    const double p = abnd43 * td13;
    const double q = p * td + 1.0;
    s += p * dblcurve_four_thirds * bwmin / (q * q);
  }
  return s;
}

}  // namespace talvern
