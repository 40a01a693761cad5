/*
 * Makes the current values the old level for the next step and clears the per-step accumulators
 * and flags. With st.init nonzero the nodes' main state keeps its existing old level, while
 * absorbed radiation, the weather and the surface fluxes are still carried over.
 */
#include "step/old.h"

namespace talvern {

// The promotion copies a dozen node fields: versions for wider vectors are
// chosen at run time.
[[gnu::target_clones("avx512f", "avx2", "default")]] void old(Column& c, MetState& met, SfcFlux& sf,
                                                             StepCtl& st) {
  const int n = c.n;
  if (st.init == 0) sf.sigt3o = sf.sigt3;
  for (int i = 1; i <= n; ++i) {
    if (st.init == 0) {
      c.to(i) = c.t(i);
      c.bwo(i) = c.bw(i);
      // The copy must come before the clearing, or the old flux would be lost.
      c.uo(i) = c.u(i);
      c.u(i) = 0.0;
      c.dzdt(i) = 0.0;
      c.sso(i) = c.ss(i);
      c.dzo(i) = c.dz(i);
      c.blo(i) = c.bl(i);
      c.bbo(i) = c.bb(i);
      c.do_(i) = c.d(i);
      c.dest(i) = 0.0;
    }
    c.dmdt(i) = 0.0;
    c.sabso(i) = c.sabs(i);
    c.hliqo(i) = c.hliq(i);
  }
  met.tprcpo = met.tprcp;
  met.prcpo = met.prcp;
  // The face above the top node lies outside the loop and is moved whatever st.init is.
  c.uo(n + 1) = c.u(n + 1);
  c.u(n + 1) = 0.0;
  met.tkairo = met.tkair;
  sf.eao = sf.ea;
  sf.eso = sf.es;
  met.wnspo = met.wnsp;
  met.qlio = met.qli;
  met.qsro = met.qsr;
  met.qsio = met.qsi;
  met.qsneto = met.qsnet;
  sf.qgrndo = sf.qgrnd;
  met.rhold = met.rh;
  sf.hseno = sf.hsen;
  sf.hlato = sf.hlat;
  met.snowrateo = met.snowrate;
  met.rainrateo = met.rainrate;
  sf.qlwneto = sf.qlwnet;
  sf.qseno = sf.qsen;
  sf.qlato = sf.qlat;
  sf.qprcpo = sf.qprcp;
  sf.qnboto = sf.qnbot;
  met.newday = 0;
  st.iwet = 0;
  st.inew = 0;
  met.ionset = 0;
  c.nold = n;
}

}  // namespace talvern
