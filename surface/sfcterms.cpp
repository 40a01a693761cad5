#include "surface/sfcterms.h"

#include <algorithm>

#include "heat/fbb.h"
#include "met/fvapri.h"

namespace talvern {

namespace {
// Soil pores 95 % full of water: 1000 x 0.95 held in single precision.
constexpr double wet_soil_factor = 949.999988079071;

// Over bare soil, no condensation onto soil whose pores are nearly full of
// water and no evaporation from soil holding only its bound water.
void bare_soil_latent(const Column& c, const LayerTypes& lt, SfcFlux& sf, int k) {
  const int n = c.n;
  if (sf.ea > sf.eso && c.bwo(n) >= wet_soil_factor * c.por(n)) sf.hlat = 0.0;
  if (sf.ea < sf.eso && c.bwo(n) <= lt.bwmin(k) + 0.1) sf.hlat = 0.0;
}

}  // namespace

void sfcterms_first(Column& c, LayerTypes& lt, PhysConst& pc, const RunConfig& cfg,
                    const MetState& met, SfcFlux& sf, const StepCtl& st, QturbSaved& qs,
                    Events& events) {
  const int n = c.n;
  const int k = c.ltype(n);
  const double em = lt.em(k);
  const double ton = c.to(n);

  // 1. Surface temperature estimate from the linearised balance of the top node.
  if (!st.thintop && st.iter > 1 && c.melt(n) != 1 && c.u(n + 1) == 0.0) {
    if (met.wnspo != 0.0) {
      sf.hsen = (sf.hsen - lt.cwsen(k)) * met.wnsp / met.wnspo + lt.cwsen(k);
      sf.hlat = (sf.hlat - lt.cwlat(k)) * met.wnsp / met.wnspo + lt.cwlat(k);
    }
    const double vf = lt.vfac(k);
    const double q0 = (sf.hsen * met.tkair + em * met.qli +
                       sf.hlat * (21.452 * vf * sf.eso + sf.ea) + 3.0 * em * sf.sigt3o * ton) / 2.0;
    const double q1 = -(4.0 * em * sf.sigt3o + 22.452 * vf * sf.eso * sf.hlat / ton + sf.hsen) / 2.0;
    const double cdtn = st.dto * c.cdt(n) / st.dt;
    double ts = (cdtn * ton + 0.5 * c.sabs(n) + q0 + c.bbo(n) - sf.qnbot) / (cdtn - q1);
    // At most 5 K per hour of step.
    if (ts > ton) ts = std::min(ts, ton + st.dt / 720.0);
    if (ts < ton) ts = std::max(ts, ton - st.dt / 720.0);
    sf.qtop0 = q0;
    sf.qtop1 = q1;
    sf.tsest = ts;
  } else if (st.thintop && met.prcp > 0.0) {
    sf.tsest = met.tprcp;
  } else {
    sf.tsest = ton;
  }

  // 2-3. Exchange coefficients at the estimate.
  sf.esest = fvapri(sf.tsest, 100.0, pc.e0);
  qturb(c, lt, pc, cfg, met, sf, sf.tsest, sf.esest, qs, events);

  // 4. Snow-free surface: the surface soil type exchanges vapour freely.
  if (n <= c.nsoil) {
    lt.vfac(k) = 1.0;
    bare_soil_latent(c, lt, sf, k);
  }
  const double vf = lt.vfac(k);

  // 5. Old-level fluxes of the first met record.
  if (st.init > 0) {
    sf.qlwnet = (met.qli - sf.sigt3o * ton) * em;
    sf.qsen = (met.tkair - ton) * sf.hsen;
    sf.qlat = (sf.ea - sf.eso * vf) * sf.hlat;
    sf.qprcp = 0.0;
  }

  // 6. Rain entering the surface (negative downward).
  c.u(n + 1) = -1000.0 * met.rainrate;

  // 7. Surface flux linearised about to(n): longwave, sensible, latent
  // (es(T) ~ eso (1 + 22.452 (T - to)/to)) and the heat brought by rain.
  sf.qtop0 = (sf.hsen * met.tkair + met.qli * em + (21.452 * vf * sf.eso + sf.ea) * sf.hlat +
              3.0 * em * sf.sigt3o * ton - pc.cl * c.u(n + 1) * met.tprcp) / 2.0;
  if (n <= c.nsoil) sf.qtop0 += pc.cl * c.u(n + 1) * ton / 2.0;
  sf.qtop1 = -(4.0 * em * sf.sigt3o + 22.452 * vf * sf.eso * sf.hlat / ton + sf.hsen) / 2.0;
}

void sfcterms_second(Column& c, LayerTypes& lt, PhysConst& pc, const RunConfig& cfg,
                     const MetState& met, SfcFlux& sf, QturbSaved& qs, Events& events) {
  const int n = c.n;
  const int k = c.ltype(n);
  const double em = lt.em(k);
  const double tn = c.t(n);

  sf.es = fvapri(tn, 100.0, pc.e0);
  qturb(c, lt, pc, cfg, met, sf, tn, sf.es, qs, events);
  sf.sigt3 = pc.sigma * tn * tn * tn;
  sf.qlwnet = (met.qli - sf.sigt3 * tn) * em;
  if (n <= c.nsoil) bare_soil_latent(c, lt, sf, k);
  if (c.nsoil < n) sf.qgrnd = -(c.t(c.nsoil + 1) - c.t(c.nsoil)) * c.akn(c.nsoil + 1);
  sf.qsen = (met.tkair - tn) * sf.hsen;
  sf.qlat = (sf.ea - sf.es * lt.vfac(k)) * sf.hlat;
  sf.qprcp = -pc.cl * c.u(n + 1) * met.tprcp;
  if (n <= c.nsoil) sf.qprcp += pc.cl * c.u(n + 1) * tn;
  sf.qsurf = (sf.qlwnet + sf.qsen + sf.qlat + sf.qprcp) / 2.0;
  fbb(c, Level::new_level, sf.qsurf, sf.qnbot);
  c.acv(n + 1) = 0.5 * pc.cl * c.u(n + 1);
}

}  // namespace talvern
