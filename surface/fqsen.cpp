#include "surface/qturb.h"

namespace talvern {

double fqsen(double logz0, double logzh, double cpair, double rhoair, double psim, double psih,
             double u) {
  // 0.16 = 0.4^2, the square of von Karman's constant.
  return cpair * rhoair * u * 0.16 / ((logz0 - psim) * (logzh - psih));
}

}  // namespace talvern
