#include "surface/qturb.h"

namespace talvern {

double fqlat(double logz0, double logze, double rw, double tkair, double psim, double psie,
             double u) {
  // 16 = 0.4^2 times 100 Pa per mb; rw*tkair turns a vapour pressure into a
  // vapour density.
  return 16.0 * u / ((logze - psie) * (logz0 - psim) * rw * tkair);
}

}  // namespace talvern
