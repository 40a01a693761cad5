/*
 * Gives rtsafe the cubic's value and slope in one call for its Newton steps.
 */
#include "structure/polythirdorder.h"

namespace talvern {

void polythirdorder(double c1, double c2, double c3, double x, double& f, double& df) {
  f = x * x * x + c1 * (x * x) + c2 * x + c3;
  df = 3.0 * (x * x) + 2.0 * c1 * x + c2;
}

}  // namespace talvern
