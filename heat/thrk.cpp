#include "heat/thrk.h"

#include <algorithm>
#include <cmath>

#include "column/state.h"
#include "numerics/libm.h"

namespace talvern {

namespace {
constexpr double coarse_slope = 0.699999988079071;  // 0.7 held in single precision
constexpr double kice = 2.29;                       // conductivity of ice (W/m-K)
constexpr double water_ice_ratio = 0.249;           // conductivity of water / ice
}  // namespace

double thrk(double to, double vice, double vliq, double kspow, int itext, double kdry,
            double ksatu, double por, double fl) {
  // Almost no pore space: the dry value holds whatever the water content.
  if (por < 0.1) return kdry;
  const double sr = (vliq + vice) / por;  // degree of saturation
  double ke = 0.0;
  double ksat = 0.0;
  if (to >= tfreeze) {
    // Unfrozen: the Kersten number grows with log10 of the saturation.
    ke = (itext == 1) ? coarse_slope * std::log10(sr) + 1.0 : std::log10(sr) + 1.0;
    ke = std::max(ke, 0.0);
    ke = std::min(ke, 1.0);
    ksat = ksatu;
  } else {
    // Frozen: pores hold ice and the unfrozen part fl of the water.
    ke = sr;
    ksat = libm::pow(kice, por) * libm::pow(water_ice_ratio, fl * por) * kspow;
  }
  return ke * ksat + (1.0 - ke) * kdry;
}

}  // namespace talvern
