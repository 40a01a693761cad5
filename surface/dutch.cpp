/*
 * Computes the stable profile correction, zero at zeta = 0 since 0.75 * 14.28 = 10.71.
 */
#include "numerics/libm.h"
#include "surface/qturb.h"

namespace talvern {

double dutch_of(double zeta, double decay) {
  return -(0.7 * zeta + 0.75 * (zeta - 14.28) * decay + 10.71);
}

double dutch(double zeta) { return dutch_of(zeta, libm::exp(-0.35 * zeta)); }

}  // namespace talvern
