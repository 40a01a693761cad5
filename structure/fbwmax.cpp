/*
 * Blends 917 and 1000 kg/m^3 by porosity: 0.5 gives 958.5.
 */
#include "structure/fbwmax.h"

namespace talvern {

double fbwmax(double por) {
  const double x = 917.0 * (1.0 - por) + 1000.0 * por;
  return x > 1000.0 ? 1000.0 : x;
}

}  // namespace talvern
