#include <cmath>

#include "numerics/libm.h"
#include "surface/qturb.h"

namespace talvern {

double dutch(double zeta) {
  return -(0.7 * zeta + 0.75 * (zeta - 14.28) * libm::exp(-0.35 * zeta) + 10.71);
}

}  // namespace talvern
