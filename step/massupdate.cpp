#include "step/massupdate.h"

#include <algorithm>
#include <cmath>

#include "numerics/isa.h"
#include "step/node_balance.h"
#include "structure/fliquid.h"
#include "textio/stop.h"

namespace talvern {

void net_outflow(Column& c) {
  const int n = c.n;
  const int soil = std::min(c.nsoil, n);
  // The soil's water does not move with this flow.
  for (int i = 1; i <= soil; ++i) c.udiv(i) = 0.0;
  // Mean of the old and new levels.
  for (int i = soil + 1; i <= n; ++i)
    c.udiv(i) = ((c.uo(i + 1) - c.uo(i)) + (c.u(i + 1) - c.u(i))) / 2.0;
  double full = 0.0;  // 1 once a node below the surface is saturated (or NaN)
  for (int i = soil + 1; i < n; ++i) full = c.sso(i) < 1.0 ? full : 1.0;
  if (full == 0.0) return;
  for (int i = soil + 1; i < n; ++i) {
    if (c.sso(i) < 1.0) continue;
    // A saturated node passes on exactly what it receives.
    c.udiv(i) = c.u(i + 1) - c.u(i);
    if (std::fabs(c.udiv(i)) > 1e-10)
      stop("**Net flow for saturated element is not zero.  Something must be wrong in FILTRATE routine**");
  }
}

void mass_update(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                 const MetState& met, StepCtl& st, RunStats& rs, Events& events) {
  double& ubpass = rs.ubpass;
  std::vector<int>& emptied = rs.emptied;
  const double dtmin = cfg.dtmin;
  const int n = c.n;
  const double dt = st.dt;
  ubpass = 0.0;
  emptied.clear();
  // From the top down, so that what an emptied node passes on reaches the
  // node below before that node is balanced.
  auto node = [&](int i) {
    const int k = c.ltype(i);
    const bool snow = lt.lcode(k) == 1;
    if (lt.lcode(k) > 1) {
      c.dzdt(i) = 0.0;
      c.compr(i) = 0.0;
    }
    double wmass = c.bwo(i) * c.dzo(i) - dt * c.dmdt(i);
    if (i != n && !snow) c.vdiv(i) = 0.0;
    // A thin surface snow node under precipitation exchanges no vapour.
    if (met.prcp > 0.0 && i == n && snow && c.mass(n) < 80.0 * pc.dzmin) c.vdiv(n) = 0.0;
    // Evaporation never dries soil below its bound water.
    if (!snow && c.vdiv(i) > 0.0)
      c.vdiv(i) = std::min(c.vdiv(i),
                           std::max(0.0, wmass - dt * c.udiv(i) - lt.bwmin(k) * c.dzo(i)) / dt);

    // A snow node whose net outflow takes with it the latent heat of more ice
    // than it could freeze: the heat of its remaining mass above absolute zero
    // cannot pay that heat, and its temperature would fall below 0 K (a nearly
    // solid node whose few pores drain at the rate of a wet one). At the
    // shortest step, where the step control accepts whatever follows, it is
    // treated as an emptied node: it keeps its water and is combined. A longer
    // step is left to the step control, which shortens it.
    const double left = wmass - dt * (c.udiv(i) + c.vdiv(i));
    const bool drained =
        dt <= dtmin && snow && i > c.nsoil && c.udiv(i) > 0.0 &&
        pc.lf * (1.0 - c.dlf(i)) * dt * c.udiv(i) > (7.8 * c.to(i) - 13.3) * c.to(i) * left;
    if (left < 1e-7 || drained) {
      // Emptied node: flag it for combination.
      if (st.inew == 1 && !drained) {
        events.add(EventKind::NewSnowVanishing);
      }
      c.idel(i) = 1;
      c.ithin(i) = 1;
      c.dz(i) = dt * c.dzdt(i) + c.dzo(i);
      // It keeps what it held and passes on what it received: the outflow it
      // could not give goes back to the node below, or to the base flux.
      if (c.dz(i) > 0.0) c.bw(i) = wmass / c.dz(i);
      if (i - 1 > c.nsoil) c.udiv(i - 1) += c.udiv(i);
      if (i == c.nsoil + 1) ubpass = c.udiv(i);
      c.vdiv(i) = 0.0;
      // Its net outflow is now booked below it; left here as well, the heat
      // balance would take that liquid (and its heat) from this node too.
      c.udiv(i) = 0.0;
      if (i > c.nsoil) emptied.push_back(i);
    } else {
      wmass -= dt * c.udiv(i);
      if (i < n || !snow) wmass -= dt * c.vdiv(i);
      if (c.por(i) > 0.0 && c.ss(i) < 1.0) {
        c.dz(i) = dt * c.dzdt(i) + c.dzo(i);
        c.dz(i) = (dt * c.compr(i) + 1.0) * c.dz(i);
        // Compaction never makes a node denser than water.
        c.dz(i) = std::max(c.dz(i), wmass / 1000.0);
        c.bw(i) = wmass / c.dz(i);
        // Vapour exchange of a snow surface changes its thickness, not its density.
        if (i == n && snow) c.dz(n) = (wmass - dt * c.vdiv(n)) / c.bw(n);
      } else if (i == n && c.dzdt(n) > 0.0) {
        c.dz(n) = wmass / c.bw(i);
      }
    }
    c.bl(i) = fliquid(c.bw(i), c.td(i), lt.bwmin(k), lt.abnd43(k), c.td13(i), c.dlf(i));
    c.bt(i) = c.bw(i) + lt.rhodry(k);
    c.mass(i) = c.bt(i) * c.dz(i);
  };
  node(n);
  // Below the surface node, while none of them is emptied, every node is
  // balanced from its own fields alone: on vectors where the run has them.
  if (kernel_isa() == Isa::generic || !balance_below_top(c, lt, dt, dt <= dtmin, pc.lf))
    for (int i = n - 1; i >= 1; --i) node(i);

  if (c.mass(n) < 80.0 * pc.dzmin) c.ithin(n) = 1;
  if (c.dz(n) < 0.0) c.idel(n) = 1;
  st.thintop = c.mass(n) < 80.0 * pc.dzmin;
  if (c.ithin(n) == 1) c.melt(n) = 0;
}

void pass_on_faces(Column& c, const std::vector<int>& emptied) {
  // From the top down, so that a stack of emptied nodes passes on what its
  // top node receives.
  for (int i : emptied) c.u(i) = c.u(i + 1);
}

}  // namespace talvern
