#include "met/wetbulb.h"

#include <cmath>

namespace talvern {

namespace {
// Saturation vapour pressure over water (mb) at tc degrees Celsius.
double es_c(double tc) { return 2.7489e8 * std::exp(-4278.63 / (tc + 242.792)); }
}  // namespace

double wetbulb(double t, double e, double bp) {
  // Psychrometric equation e = es(Tw) - gamma*(Tc - Tw), solved by three
  // Newton-like passes with es linearised about the air temperature and the
  // slope re-evaluated at the mean of air and wet-bulb temperatures.
  const double tc = t - 273.15;
  const double es0 = es_c(tc);
  double s = es0 * 4278.63 / ((tc + 242.792) * (tc + 242.792));
  double tw = tc;
  for (int pass = 0; pass < 3; ++pass) {
    tw = (bp * 0.00066 * tc + s * tc + bp * 7.59e-7 * tc * tc + e - es0) /
         (bp * 0.00066 + s + bp * 7.59e-7 * tc);
    const double tm = 0.5 * (tc + tw);
    s = es_c(tm) * 4278.63 / ((tm + 242.792) * (tm + 242.792));
  }
  return tw + 273.15;
}

}  // namespace talvern
