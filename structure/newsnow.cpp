#include "structure/newsnow.h"

#include "structure/nodeslot.h"
#include "textio/stop.h"

namespace talvern {

namespace {
constexpr double satmark = 0.99999999999999;  // saturation that counts as full pores
}  // namespace

Precip snowfall(const MetState& met, const LayerTypes& lt, const PhysConst& pc,
                const RunConfig& cfg) {
  return {.rate = met.snowrate,
          .rateo = met.snowrateo,
          .dzthr = pc.dznew,
          .rhonw = met.bnsnow,
          .rholnw = met.blsnow,
          .ssnw = lt.ssdry,
          .ssrnw = cfg.ssrsnow,
          .dnw = met.dnsnow};
}

Precip ponding_rain(const MetState& met, const LayerTypes& lt) {
  return {.rate = met.rainrate,
          .rateo = met.rainrateo,
          .dzthr = 0.01,
          .rhonw = 1000.0,
          .rholnw = 1000.0,
          .ssnw = lt.ssdry,
          .ssrnw = 0.0,
          .dnw = 0.001};
}

void newsnow(Column& c, LayerTypes& lt, const PhysConst& pc, MetState& met, StepCtl& st,
             Events& events, const Precip& p) {
  const double rate = p.rate, rateo = p.rateo, dzthr = p.dzthr, rhonw = p.rhonw;
  const double rholnw = p.rholnw, ssnw = p.ssnw, ssrnw = p.ssrnw, dnw = p.dnw;
  c.nold = c.n;

  // Density of the new ice; rain brings none.
  const double dens = rhonw - rholnw;
  // Thickness growth: the new ice sets the volume; water without ice adds
  // its own depth (a finite rate, so that the thickness update stays finite).
  const double rhovol = dens > 0.0 ? dens : rhonw;
  const double dzrate = rhovol > 0.0 ? 1000.0 * rate / rhovol : 0.0;

  const bool start =
      st.newnode || (st.outcome != StepOutcome::rejected_by_convergence && met.ionset == 1);

  if (!start) {
    st.inew = 0;
    const int n = c.n;
    c.dmdt(n) = -1000.0 * rate;  // a mass gain
    c.dzdt(n) = dzrate;
    const double delta = st.dt * c.dzdt(n);
    // Water has no frame to build a node on: the top node is closed at once
    // and the next precipitation starts a node of its own.
    if (dens <= 0.0 || c.dzo(n) + delta >= dzthr) st.newnode = true;
    return;
  }

  st.inew = 1;
  c.nosnow = 0;
  c.n += 1;
  if (c.n > nd) stop("**Number of nodes has exceeded array size**");
  const int n = c.n;

  // A fresh slot; the face below it is the former surface and keeps its old
  // flux.
  const double uobelow = c.uo(n);
  clearnode(c, n);
  c.uo(n) = uobelow;

  c.dmdt(n) = -1000.0 * rate;
  c.dzdt(n) = dzrate;
  met.ionset = 0;
  st.newnode = false;
  c.bdm(n) = dens;  // density limit of destructive metamorphism of the new snow

  c.ltype(n) = lt.ln;
  lt.nnode(lt.ln) += 1;
  c.nold = n;
  events.add(EventKind::NodeAdded, n);

  c.to(n) = met.tprcp;
  c.bwo(n) = 0.0;
  c.bbo(n) = 0.0;
  c.fl(n) = met.flprcp;
  if (rholnw < 900.0) {
    // Snow or slush: no liquid beyond the residual, porous by its ice.
    c.ss(n) = c.sso(n) = ssnw;
    c.ssr(n) = ssrnw;
    c.por(n) = 1.0 - dens / pc.rhoi;
    c.udiv(n) = 0.0;
    c.u(n) = 0.0;
    c.u(n + 1) = 0.0;
    c.do_(n) = c.d(n) = dnw;
    c.mass(n) = -st.dt * c.dmdt(n);
  } else {
    // Water: a saturated node that the rain enters through its upper face.
    c.ss(n) = c.sso(n) = 1.0;
    c.ssr(n) = 0.0;
    c.por(n) = 1.0;
    c.do_(n) = c.d(n) = 1e-12;
    c.u(n + 1) = -1000.0 * rate;
    c.uo(n + 1) = -1000.0 * rateo;
    c.u(n) = 0.0;
    c.bw(n) = 1000.0;
  }
  c.melt(n) = 0;
  c.layername(n) = lt.soilname(lt.ln);

  // Rain standing on a saturated node is a pond, kept when it melts "away".
  const bool below_saturated = n > 1 && (c.sso(n - 1) > satmark || c.ss(n - 1) > satmark);
  c.ipond(n) = (rholnw > 900.0 && below_saturated) ? 1 : 0;
}

}  // namespace talvern
