/*
 * Gates the conductivity by saturation, so fa skips the exponential where no water flows.
 */
#include "water/fa.h"

#include <cmath>

namespace talvern {

double fa_matrix(double d, double bi, double rhodry) {
  return fa_matrix_of(d, std::exp(fa_exponent(bi, rhodry)));
}

// A NaN ss fails both comparisons and so counts as flowing.
bool fa_flows(double rhodry, double ss) { return !(ss < 0.0) && !(ss >= 1.0 && rhodry <= 0.0); }

double fa(double d, double bi, double rhodry, double ss) {
  return fa_flows(rhodry, ss) ? fa_matrix(d, bi, rhodry) : 0.0;
}

}  // namespace talvern
