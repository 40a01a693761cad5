#include "surface/qturb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "column/state.h"
#include "numerics/libm.h"
#include "textio/stop.h"

namespace talvern {

namespace {
constexpr double karman = 0.4;
constexpr double grav = 9.8;
constexpr double rdry = 287.0;     // gas constant of dry air (J/kg-K)
constexpr double nuair = 1.315e-5; // kinematic viscosity of air (m^2/s)
constexpr double kair = 0.024;     // thermal conductivity of air (W/m-K)
constexpr double lsub = 2.838e6;   // latent heat of sublimation (J/kg)
constexpr double lvap = 2.5045e6;  // latent heat of vaporisation (J/kg)
constexpr double vliqwet = 0.019999999552965164;  // 0.02 held in single precision
constexpr double tiny_coef = 1e-12;
constexpr int maxpass = 50;
}  // namespace

void qturb(const Column& c, LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
           const MetState& met, SfcFlux& sf, double ts, double es, QturbSaved& saved,
           Events& events) {
  // The surface is the top node and its layer type.
  const int k = c.ltype(c.n);
  const std::array<double, 4>& hgt = cfg.hgt;
  const double tkair = met.tkair, wnsp = met.wnsp, ea = sf.ea, bp = cfg.bp;
  const double vliq = c.vliq(c.n), hsnow = c.hsnow;
  const double cpair = pc.cpair, rw = pc.rw;
  const double cwlat = lt.cwlat(k), cwsen = lt.cwsen(k), z0 = lt.z0(k);
  const int lcode = lt.lcode(k);
  double& hlat = sf.hlat;
  double& hsen = sf.hsen;
  double& rhoair = sf.rhoair;
  double& logzh = lt.logzh(k);
  double& logze = lt.logze(k);
  double& logz0 = lt.logz0(k);
  for (int i = 1; i <= 3; ++i) {
    if (hgt[static_cast<std::size_t>(i)] <= hsnow) {
      events.add(EventKind::InstrumentsBuried);
      const double lowest = std::min({hgt[1], hgt[2], hgt[3]});
      char detail[200];
      std::snprintf(detail, sizeof detail,
                    "The snow, %.3f m deep, is %.3f m above the lowest instrument "
                    "(heights hgt %g, %g, %g m)",
                    hsnow, hsnow - lowest, hgt[1], hgt[2], hgt[3]);
      throw DetailedStop("**Error in Layer.in, Line 3.  Execution Terminated**", detail);
    }
  }

  // Heights above the surface. Over snow the instruments stand hsnow closer
  // to it and the momentum log term follows; the scalar roughness lengths
  // come from the friction velocity. Over soil they are the roughness length.
  const bool snow = lcode == 1;
  double zt = hgt[1], zu = hgt[2], zq = hgt[3];
  double zhsoil = z0, zesoil = z0;
  double& zh = snow ? saved.zh : zhsoil;
  double& ze = snow ? saved.ze : zesoil;
  if (snow) {
    zt -= hsnow;
    zu -= hsnow;
    zq -= hsnow;
    logz0 = libm::log(zu / z0);
  }

  const double u = wnsp;
  double psim = 0.0, psih = 0.0, psie = 0.0;
  const double delt = tkair - ts;
  const double dele = ea - es;
  const double tm = 0.5 * (tkair + ts);
  const double ri = grav * zt * delt / (tm * (u * u));  // bulk Richardson number
  double L = delt == 0.0 ? std::numeric_limits<double>::infinity() : zt / (ri * logz0);
  rhoair = 100.0 * bp / (rdry * tkair);
  const double cq = 100.0 / (rw * tkair * rhoair);  // mb of vapour pressure -> specific humidity
  const double r = zu / zt;

  double cs = tiny_coef, ce = tiny_coef;
  double hf = 0.0, ef = 0.0;  // free-convection fluxes (W/m^2)
  if (!(ri > 1.427 / (r * r))) {  // not so stable that turbulence dies out
    if (L >= 0.0) {
      saved.lower = 0.0;
      saved.upper = 500.0;
    }
    double fv = 1.0;  // virtual-temperature factor of the buoyancy
    bool suppressed = false;
    for (int m = 1;; ++m) {
      const double zetau = zu / L;
      // exp(-0.35*zeta) of the stable profiles, kept for the Newton step
      // below (0 where this pass took no such term).
      double decayu = 0.0, decayt = 0.0;
      if (L >= 0.0) {
        decayu = libm::exp(-0.35 * zetau);
        psim = dutch_of(zetau, decayu);
      } else {
        psim = unstable(L, zu, zh, 1);
      }
      const double ustar = karman * u / std::max(logz0 - psim, 0.1);
      if (snow) andreas(ustar, z0, tkair, zh, ze, logzh, logze, zt, zq);
      const double zetat = zt / L;
      const double zetaq = zq / L;
      if (L >= 0.0) {
        if (std::fabs(zt - zu) < 0.01) {
          psih = psim;
        } else {
          decayt = libm::exp(-0.35 * zetat);
          psih = dutch_of(zetat, decayt);
        }
        psie = std::fabs(zt - zq) < 0.01 ? psih : dutch(zetaq);
      } else {
        psih = unstable(L, zt, zh, 2);
        psie = std::fabs(zt - zq) < 0.01 ? psih : unstable(L, zq, zh, 2);
      }
      const double thstar = karman * delt / (logzh - psih);
      const double qstar = karman * dele * cq / (logze - psie);

      if (thstar != 0.0 && ustar != 0.0) {
        fv = 1.0 + 0.61 * tm * qstar / thstar;
        L = tm * (ustar * ustar) / (karman * grav * fv * thstar);
      } else if (thstar == 0.0 && ustar != 0.0) {
        L = 1e14;  // no heat flux: neutral
      }

      hf = 0.0;
      ef = 0.0;
      if (zetat > 500.0 || zt / L > 500.0) {
        suppressed = true;  // stratification too strong for turbulence
        break;
      }
      if (L > -1.0 && L < 0.0) {
        // Near-free convection: diffusion through a conductive sublayer whose
        // thickness is set by the buoyancy. Without upward buoyancy (b <= 0,
        // which a strongly negative profile term can produce) there is no
        // convective sublayer and no windless flux.
        const double b = -(grav * delt / tm) * fv;
        if (b > 0.0) {
          const double kt = kair / (cpair * rhoair);
          const double kv = 1.1494 * kt;
          const double delta_t = std::cbrt(nuair * kt / b);
          const double delta_v = std::cbrt(nuair * kv / b);
          hf = -rhoair * 0.15 * cpair * kt * delt / delta_t;
          ef = -kv * 0.15 * dele * cq * lsub / delta_v;
          if (lcode > 1) ef = ef * logzh / logze;
        }
      }

      const double rho = zt / L - zetat;  // residual in zeta
      if (L > 0.0) {
        if (rho > 0.0)
          saved.lower = zetat;
        else
          saved.upper = zetat;
      }
      if (m > 2 && std::fabs(rho) < 0.01) break;
      if (m > maxpass) {
        events.add(EventKind::TurbulenceUnconverged);
        break;
      }

      double zetan;
      if (L >= 0.0) {
        // Newton step on the stable profile, kept inside the bracket.
        if (decayt == 0.0) decayt = libm::exp(-0.35 * zetat);
        if (decayu == 0.0) decayu = libm::exp(-0.35 * zetau);
        const double gt = -0.7 - 0.75 * decayt * (6.0 - 0.35 * zetat);
        const double gu = (-0.7 - 0.75 * decayu * (6.0 - 0.35 * zetau)) * zu / zt;
        const double dd = (zt / L) * (gt / (logzh - psih) - 2.0 * gu / (logz0 - psim)) - 1.0;
        zetan = zetat - rho / dd;
        if (!(zetan > saved.lower && zetan < saved.upper))  // also catches a NaN step
          zetan = 0.5 * (saved.lower + saved.upper);
      } else {
        zetan = zt / L;
      }
      L = zt / zetan;
    }
    if (!suppressed) {
      ce = fqlat(logz0, logze, rw, tkair, psim, psie, u);
      cs = fqsen(logz0, logzh, cpair, rhoair, psim, psih, u);
      // A profile term that the stability correction has cancelled exactly
      // leaves the turbulent coefficients undefined; only the windless
      // exchange is then counted.
      if (!std::isfinite(cs) || !std::isfinite(ce)) cs = ce = tiny_coef;
    }
  }

  // Over a wet or melting surface the vapour comes from water, else from ice.
  const double lambda = (vliq > vliqwet || ts > tfreeze) ? lvap : lsub;
  hlat = ce * lambda + cwlat;

  if (L >= 0.0) {
    hsen = cs;
    if (cs > 0.0) hsen = std::max(cs, std::max(cwsen, 0.1));
  } else {
    // Windless floors; a zero flux or a zero difference gives no floor.
    const double hsenfree = (hf != 0.0 && delt != 0.0) ? -hf / delt : 0.0;
    const double hlatfree = (ef != 0.0 && dele != 0.0) ? -ef / dele : 0.0;
    hsen = std::max(cs, hsenfree);
    hlat = std::max(hlat, hlatfree);
  }
}

}  // namespace talvern
