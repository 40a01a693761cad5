#include "water/fssest.h"

#include <cmath>

#include "numerics/libm.h"

namespace talvern {

namespace {

// Real cube root with the sign of v (the sign of 0 taken as +).
double signed_cbrt(double v) {
  const double r = libm::pow(std::fabs(v), 1.0 / 3.0);
  return v >= 0.0 ? r : -r;
}

}  // namespace

double fssest(double sso, double ak, double du, double uoup, double sm, double cpor,
              double dzdt) {
  const double store = cpor * dzdt;
  const double x = store * sso - du - uoup / 2.0 + sm;
  // A node that cannot pass water: the balance is linear in y.
  if (ak <= 0.0) return store > 0.0 ? x / store : sso;
  // Cardano's formula for y^3 + p*y + q = 0 with q = 2*q2; p > 0, so the
  // discriminant is positive and the root is unique.
  const double a = ak / 2.0;
  const double p = store / a;
  const double q2 = -x / (2.0 * a);
  const double disc = q2 * q2 + p * p * p / 27.0;
  const double r1 = std::sqrt(disc) - q2;
  const double r2 = -(std::sqrt(disc) + q2);
  return signed_cbrt(r1) + signed_cbrt(r2);
}

}  // namespace talvern
