#include "input/calconstant.h"

#include <cmath>

#include "structure/fz.h"
#include "input/meltzone.h"
#include "input/wlimit.h"
#include "textio/fixedwrite.h"
#include "textio/stop.h"

namespace talvern {

namespace {
// Fitted coefficients held in single precision.
constexpr double f0_2 = 0.20000000298023224;    // 0.2
constexpr double f0_01 = 0.009999999776482582;  // 0.01
constexpr double f0_1 = 0.10000000149011612;    // 0.1
constexpr double kquartz = 7.699999809265137;   // conductivity of quartz, 7.7 W/m-K
constexpr double kwater = 0.5699999928474426;   // conductivity of water, 0.57 W/m-K
constexpr double karman_f = 0.4000000059604645;   // von Karman constant 0.4 in single precision
constexpr double karman_d = 0.4;                // von Karman constant as an exact double
constexpr double p43 = 1.3333333730697632;      // 4/3 in single precision
constexpr double soildo = 0.0001;               // grain diameter given to soil nodes (m)
constexpr double cdnone = 900.0;                // Cd above this: not given, use z0

[[noreturn]] void badz0(int k) {
  stop("Bad input value for z0 of layer type " + std::to_string(k) +
       ": must be above 0 and below hgt(2)");
}
}  // namespace

void calconstant(Column& c, LayerTypes& lt, const RunConfig& cfg, const PhysConst& pc,
                 std::ostream& console) {
  const double zwind = cfg.hgt[2];  // height of the wind measurement (m)
  int j = 0;
  c.zsoil = 0.0;

  for (int k = 1; k <= lt.ln; ++k) {
    const bool soil = lt.lcode(k) > 1;

    // Freezing curves: free water (steep for snow) and water bound to grains.
    lt.afree(k) = soil ? f0_2 / (lt.plast(k) + f0_01) : pc.asnow;
    if (soil) lt.abnd(k) = f0_01 / (lt.plast(k) + f0_1);
    lt.bwmin(k) = lt.rhodry(k) * 0.75 * lt.plast(k);
    lt.abnd43(k) = std::pow(lt.abnd(k), p43);
    lt.abnd13(k) = std::pow(lt.abnd(k), 1.0 / 3.0);
    lt.abnd23(k) = lt.abnd13(k) * lt.abnd13(k);
    lt.cvdry(k) = lt.rhodry(k) * lt.cpsol(k);

    if (soil) {
      // Geometric-mean conductivity of the solids: quartz and other minerals
      // (coarse soils poor in quartz have more conductive other minerals).
      const double q = lt.quartz(k);
      double ks = std::pow(kquartz, q) * std::pow(2.0, 1.0 - q);
      if (lt.itext(k) == 1 && q < f0_2) ks = std::pow(kquartz, q) * std::pow(3.0, 1.0 - q);
      lt.vsolid(k) = lt.rhodry(k) / lt.rhosol(k);
      lt.kspow(k) = std::pow(ks, lt.vsolid(k));
      lt.ksatu(k) = std::pow(kwater, 1.0 - lt.vsolid(k)) * lt.kspow(k);
    }

    meltzone(lt, k, pc);

    // Neutral log-profile transfer: sqrt(Cd) = k/ln(zwind/z0).
    if (soil) {
      if (lt.Cd(k) > cdnone) {
        if (!(lt.z0(k) > 0.0 && lt.z0(k) < zwind)) badz0(k);
        lt.logz0(k) = std::log(zwind / lt.z0(k));
        lt.sqcd(k) = karman_d / lt.logz0(k);
        lt.Cd(k) = lt.sqcd(k) * lt.sqcd(k);
      } else {
        if (!(lt.Cd(k) > 0.0)) stop("Bad input value for Cd");
        lt.sqcd(k) = std::sqrt(lt.Cd(k));
        lt.logz0(k) = karman_d / lt.sqcd(k);
        lt.z0(k) = std::exp(-lt.logz0(k)) * zwind;
      }
      if (!(lt.cdch(k) > 0.0))
        stop("Bad input value for cdch of layer type " + std::to_string(k) + ": must be above 0");
      if (!(lt.cdce(k) > 0.0))
        stop("Bad input value for cdce of layer type " + std::to_string(k) + ": must be above 0");
      lt.Ch(k) = lt.Cd(k) / lt.cdch(k);
      lt.Ce(k) = lt.Cd(k) / lt.cdce(k);
      lt.logze(k) = lt.sqcd(k) * karman_f / lt.Ce(k);
      lt.logzh(k) = lt.sqcd(k) * karman_f / lt.Ch(k);
    } else {
      lt.tthawsn = lt.tthaw(k);
      lt.tfrzsn = lt.tfrz(k);
      // Cd of 900 or more: the turbulent transfer derives the snow
      // coefficients itself from z0 and the snow depth.
      if (lt.Cd(k) < cdnone) {
        // A drag coefficient is far below 1, and must be positive.
        if (lt.Cd(k) > 1.0 || !(lt.Cd(k) > 0.0)) stop("Bad input value for Cd");
        freewrite(console, {"Warning. You may want to input the roughness length instead"});
        lt.sqcd(k) = std::sqrt(lt.Cd(k));
        lt.logz0(k) = karman_d / lt.sqcd(k);
        lt.z0(k) = std::exp(-lt.logz0(k)) * zwind;
      }
    }

    // The nodes of this layer type.
    for (int m = 1; m <= lt.nnode(k); ++m) {
      ++j;
      c.ltype(j) = k;
      c.layername(j) = lt.soilname(k);
      if (soil) {
        if (j <= c.nsoil) c.zsoil += c.dzo(j);
        c.z(j) = c.zsoil - c.dzo(j) / 2.0;
        wlimit(c.bwo(j), lt.bwmin(k), pc.rhoi, 1.0 - lt.vsolid(k), console);
        c.do_(j) = soildo;
      } else {
        c.ssr(j) = cfg.ssrsnow;
        // Snow cannot be denser than ice.
        if (c.bwo(j) > pc.rhoi) c.bwo(j) = pc.rhoi;
      }
    }
  }

  // Saturation vapour density over ice and water: cv*exp(-L/(rw*T))/T, with
  // cv = e0 (in Pa) * exp(L/(rw*273.15)) / rw.
  lt.lsrv = pc.ls / pc.rw;
  lt.cvice = std::exp(lt.lsrv / tfreeze) * (100.0 * pc.e0) / pc.rw;
  lt.lvrv = pc.lv / pc.rw;
  lt.cvwat = std::exp(lt.lvrv / tfreeze) * (100.0 * pc.e0) / pc.rw;

  fz(c.z, c.dzo, c.hsnow, c.nsoil, c.n);
  c.nold = c.n;

  // The solver's change of variable starts as the identity for node 1.
  c.toff(1) = 0.0;
  c.tfac(1) = 1.0;

  // Effective saturation of snow holding no liquid water.
  lt.ssdry = -cfg.ssrsnow / (1.0 - cfg.ssrsnow);
}

}  // namespace talvern
