#include "numerics/libm.h"
#include "surface/qturb.h"

namespace talvern {

void andreas(double ustar, double z0, double tkair, double& zh, double& ze, double& logzh,
             double& logze, double zt, double zq) {
  // Roughness Reynolds number; the denominator is 1e7 times the kinematic
  // viscosity of air at tkair.
  const double re = ustar * z0 * 1e7 / (0.9065 * tkair - 112.7);
  double lnh, lne;
  if (re <= 0.135) {
    // Aerodynamically smooth: constant ratios (and no logarithm of a
    // Reynolds number that may be 0 in calm air).
    lnh = 1.25;
    lne = 1.61;
  } else {
    const double s = libm::log(re);
    if (re < 2.5) {
      lnh = 0.149 - 0.55 * s;
      lne = 0.351 - 0.628 * s;
    } else {
      lnh = 0.317 - 0.565 * s - 0.183 * (s * s);
      lne = 0.396 - 0.512 * s - 0.18 * (s * s);
    }
  }
  zh = z0 * libm::exp(lnh);
  ze = z0 * libm::exp(lne);
  logzh = libm::log(zt / zh);
  logze = libm::log(zq / ze);
}

}  // namespace talvern
