#include "heat/conductivity.h"

#include <cmath>

#include "heat/thrk.h"

namespace talvern {

namespace {
constexpr double wet_vliq = 0.019999999552965164;  // 0.02 held in single precision
}

void conductivity(Column& c, const LayerTypes& lt, const PhysConst& pc, const StepCtl& st) {
  for (int i = 1; i <= c.n; ++i) {
    const int k = c.ltype(i);
    if (lt.lcode(k) == 1) {
      const double bw = c.bw(i);
      c.thk(i) = pc.thkair + (2.29 - pc.thkair) * (7.75e-5 * bw + 1.105e-6 * (bw * bw));
      // Latent heat carried by the vapour diffusing through the pores.
      const double L = c.vliq(i) > wet_vliq ? pc.lv : pc.ls;
      c.thk(i) += L * c.dvap(i);
    } else if (!(st.iper != 1 && c.to(i) > tfreeze && std::fabs(c.bwo(i) - c.bw(i)) < 1e-12)) {
      c.thk(i) = thrk(c.to(i), c.vice(i), c.vliq(i), lt.kspow(k), lt.itext(k), lt.kdry(k),
                      lt.ksatu(k), c.por(i), c.fl(i));
    }
  }
}

}  // namespace talvern
