#include "water/fa.h"

#include <cmath>

namespace talvern {

double fa(double d, double bi, double rhodry, double ss) {
  if (ss < 0.0) return 0.0;
  if (ss >= 1.0 && rhodry <= 0.0) return 0.0;
  // Permeability grows with the square of the grain size and falls off
  // exponentially with the density of the matrix.
  return 421290000.0 * (d * d) * std::exp(-0.0078 * (bi + rhodry));
}

}  // namespace talvern
