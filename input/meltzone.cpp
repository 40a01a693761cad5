#include "input/meltzone.h"

#include <cmath>

namespace talvern {

namespace {
constexpr double third5 = 0.33333;  // the cube-root exponent of the melt-zone fits
}

void meltzone(LayerTypes& lt, int k, const PhysConst& pc) {
  const double a = lt.afree(k);  // coefficient of the free-water curve (1/K)
  const double cvdry = lt.cvdry(k);

  // Water content the zone is sized for: 1 for snow, else the mean of the
  // bound water and the pores filled with ice (kg/m^3).
  double w = 1.0;
  if (cvdry > 0.0) w = ((1.0 - lt.vsolid(k)) * pc.rhoi + lt.bwmin(k)) / 2.0;

  // The zone is where the latent heat of the free-water curve,
  // lf*w*d(fl)/dT, exceeds the sensible heat of the node. Near 273.15 K
  // d(fl)/d(td) ~ 2a^2*td, balanced against the thawed heat capacity, gives
  // tthaw; far below it d(fl)/d(td) ~ 2/(a^2*td^3), balanced against the frozen
  // heat capacity, gives tfrz.
  const double g = a * a * (w * pc.cice + cvdry) / pc.lf;
  lt.tfrz(k) = tfreeze_d - std::pow(2.0 * w / g, third5);
  lt.tthaw(k) = tfreeze_d - (w * pc.cl + cvdry) / (2.0 * pc.lf * w * a * a);

  lt.tdfrz(k) = tfreeze_d - lt.tfrz(k);
  lt.tdfrz13(k) = std::pow(lt.tdfrz(k), third5);
  lt.flfrz(k) = 1.0 / ((a * lt.tdfrz(k)) * (a * lt.tdfrz(k)) + 1.0);

  lt.tdthaw(k) = tfreeze_d - lt.tthaw(k);
  lt.tdthaw13(k) = std::pow(lt.tdthaw(k), third5);
  lt.flthaw(k) = 1.0 / ((a * lt.tdthaw(k)) * (a * lt.tdthaw(k)) + 1.0);
}

}  // namespace talvern
