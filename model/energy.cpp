#include "model/energy.h"

#include <array>
#include <cstdint>

#include "model/energy_nodes.h"
#include "model/model.h"
#include "numerics/isa.h"

namespace talvern {

namespace {

constexpr double t0 = tfreeze_d;  // the reference: liquid water at 273.15 K

// Heat content of 1 kg of ice at T: the latent deficit and the sensible heat
// of ci = 7.8 T - 13.3 integrated from 273.15 K.
double ice_heat(const PhysConst& pc, double T) {
  return -pc.lf + 3.9 * (T * T - t0 * t0) - 13.3 * (T - t0);
}

double water_heat(const PhysConst& pc, double T) { return pc.cl * (T - t0); }

// Heat content of 1 kg of the water of node i (old level), ice and liquid as
// it holds them: what a kg of vapour takes from it.
double water_heat_of_node(const Column& c, const PhysConst& pc, int i) {
  const double T = c.to(i);
  if (!(c.bwo(i) > 0.0)) return ice_heat(pc, T);
  const double f = c.blo(i) / c.bwo(i);
  return (1.0 - f) * ice_heat(pc, T) + f * water_heat(pc, T);
}

}  // namespace

double node_heat(const Column& c, const LayerTypes& lt, const PhysConst& pc, int i, bool old) {
  const double T = old ? c.to(i) : c.t(i);
  const double bw = old ? c.bwo(i) : c.bw(i);
  const double bl = old ? c.blo(i) : c.bl(i);
  const double dz = old ? c.dzo(i) : c.dz(i);
  const double dry = lt.cvdry(c.ltype(i)) * (T - t0);
  return dz * (dry + (bw - bl) * ice_heat(pc, T) + bl * water_heat(pc, T));
}

double column_heat(const Column& c, const LayerTypes& lt, const PhysConst& pc, bool old) {
  double h = 0.0;
  for (int i = 1; i <= c.n; ++i) h += node_heat(c, lt, pc, i, old);
  return h;
}

void energy_start(Model& m) {
  m.energy.h0 = column_heat(m.col, m.lt, m.pc, true);
  m.energy.h_last = m.energy.h0;
  m.energy.snow_before = m.col.n > m.col.nsoil;
}

void energy_step(Model& m, bool forced) {
  EnergyBudget& e = m.energy;
  const Column& c = m.col;
  const PhysConst& pc = m.pc;
  const MetState& met = m.met;
  const SfcFlux& sf = m.sf;
  const int n = c.n, ns = c.nsoil;
  const double dt = m.st.dto;
  EnergyTerms s;

  // The old level is the column as the last step and its merges left it (a
  // node the new-snow routine starts in this pass is empty on it).
  const double h_old = e.h_last;
  // One sweep: the heat content of the new level, the absorbed solar of both
  // levels, and the vapour lost, which the water budget books as well.
  double h_new = 0.0, solar = 0.0, vapour = 0.0, booked = m.budget.vapour;
  auto sweep = [&](auto&& heat) {
    for (int i = 1; i <= n; ++i) {
      h_new += heat(i);
      solar += c.sabs(i) + c.sabso(i);
      const double v = c.vdiv(i) * dt;
      vapour += v;
      booked += v;
    }
  };
  if (kernel_isa() == Isa::generic) {
    sweep([&](int i) { return node_heat(c, m.lt, pc, i, false); });
  } else {
    std::array<double, nd + 1> heat;
    new_level_heats(c, m.lt, pc, heat.data());
    sweep([&](int i) { return heat[static_cast<std::size_t>(i)]; });
  }
  m.budget.vapour = booked;

  // The surface flux and the absorbed solar, half at each end of the step:
  // the old level's are those the last step ended with.
  // A node dropped after the last step took its old-level solar along; it
  // was absorbed all the same.
  s.surface = 0.5 * dt *
                  (sf.qlwneto + sf.qseno + sf.qlato + sf.qlwnet + sf.qsen + sf.qlat + solar) -
              dt * e.solar_lost;
  // The vapour the column lost to the air takes the heat content of the
  // surface node's water.
  s.surface -= vapour * water_heat_of_node(c, pc, n);
  // A top node in its melt zone changes its liquid only by phase change and
  // flow: the vapour it exchanges is taken from (or added to) its ice.
  const bool melt_zone = !e.thin_step && c.melt(n) > 0 && c.bw(n) > 1.0;
  if (melt_zone) s.vapour_ice = -vapour * (ice_heat(pc, c.to(n)) - water_heat_of_node(c, pc, n));

  if (n > ns) {
    // Rain joins the snow through the top face, with its heat content.
    s.prcp = -0.5 * dt * pc.cl *
             (c.u(n + 1) * (met.tprcp - t0) + c.uo(n + 1) * (met.tprcpo - t0));
    // The old half of a period's first step takes the new period's rain
    // water, but the rain's heat of the last step of the period before
    // (qprcpo, from 0 K): the difference when the rain rate changes.
    // (Only when the last step too ended with snow: on bare ground the
    // rain's heat is counted from the surface temperature.)
    if (e.snow_before) s.rain_first = 0.5 * dt * (sf.qprcpo + pc.cl * c.uo(n + 1) * met.tprcpo);
  } else {
    // On bare ground it gives up its heat and runs off.
    s.prcp = 0.5 * dt * (sf.qprcpo + sf.qprcp);
  }
  double snow_liquid = 0.0;
  if (c.dmdt(n) < 0.0) {
    // Snow (or ponded rain) added to the top node as it stands.
    const double mass = -dt * c.dmdt(n);
    double h = water_heat(pc, met.tprcp);
    if (met.snowrate > 0.0) {
      const double f = met.bnsnow > 0.0 ? met.blsnow / met.bnsnow : 0.0;
      h = (1.0 - f) * ice_heat(pc, met.tprcp) + f * water_heat(pc, met.tprcp);
      // The heat equation gives the new snow that joins the top node no
      // latent heat of its own: a node in its melt zone takes it as ice (its
      // liquid changes only by phase change and flow), any other the liquid
      // fraction its freezing curve gives it.
      const double held = melt_zone ? 0.0 : c.fl(n);
      snow_liquid = -mass * (f - held) * (water_heat(pc, met.tprcp) - ice_heat(pc, met.tprcp));
    }
    s.prcp += mass * h;
  }
  if (n > ns && ns + 1 >= 2) {
    // Water leaving the lowest snow node, half at each end of the step
    // (u is negative downward).
    const int b = ns + 1;
    s.base = 0.5 * dt * pc.cl * (c.u(b) * (c.t(b) - t0) + c.uo(b) * (c.to(b) - t0));
  }
  s.bottom = -dt * (c.bb(1) + c.bbo(1));

  // Sources a dropped node took with it from the old half of this step.
  const double lost = dt * e.sources_lost;
  e.sources_lost = 0.0;
  e.solar_lost = 0.0;

  s.dh = h_new - h_old;
  // The heat equation takes the new half of the surface flux linearised
  // about the old surface temperature, with the exchange coefficients of the
  // estimated one; the flux at the new temperature differs from it.
  if (!e.thin_step) s.linear = dt * (sf.qtop0 + sf.qtop1 * c.t(n) - sf.qsurf);
  s.conversion = e.conversion;
  double imbalance =
      s.dh - (s.surface + s.prcp + s.base + s.bottom + lost + s.linear + s.vapour_ice +
              s.rain_first + s.conversion);
  if (!forced && !e.thin_step) {
    s.snow_liquid = snow_liquid;
    imbalance -= snow_liquid;
  }
  if (lost != 0.0) s.dropped += lost;
  if (forced) {
    s.unconverged = imbalance;
  } else if (e.thin_step) {
    s.thin = imbalance;
  } else {
    s.residual = imbalance;
  }
  e.h_last = h_new;
  e.snow_before = n > ns;
  e.run += s;
  e.period += s;
}

void energy_solved(Model& m) {
  EnergyBudget& e = m.energy;
  const Column& c = m.col;
  const int n = c.n, ns = c.nsoil;
  const double dt = m.st.dt;
  // (A prescribed thin top node keeps its temperature: the thin term takes it.)
  // The temperature of the linear solution, T = to + x / dbldt, where x is
  // the solved phase change: the liquid the conversion left, less the old
  // liquid that stayed and what the net outflow took.
  auto linear_t = [&](int i) {
    if (!(c.melt(i) > 0 && c.bw(i) > 1.0) || (e.thin_step && i == n)) return c.t(i);
    const double x = c.bl(i) - (c.blo(i) * c.dzo(i) - c.udiv(i) * c.dlf(i) * dt) / c.dz(i);
    return c.toff(i) + c.tfac(i) * x;
  };
  // The node's sensible heat changes by its own temperature, the curve's
  // (its heat capacity less the latent heat of its pores' vapour, which the
  // column's water does not hold).
  auto sensible = [&](int i, double tl) {
    return (c.cdt(i) * dt - m.pc.ls * c.vstor(i) * c.dz(i)) * (c.t(i) - tl);
  };
  double conv = 0.0;
  // Node i, whose temperature moved from the linear solution's tl.
  auto add = [&](int i, double tl, double own) {
    conv += own;
    // The column's boundary fluxes of the solution used the linear one.
    if (i == 2) conv += dt * c.akn(2) * (c.t(2) - tl);
    if (i == n && !e.thin_step) conv += dt * m.sf.qtop1 * (tl - c.t(n));
    if (i == ns + 1 && n > ns) conv += dt * c.acv(i) * (c.t(i) - tl);
  };
  if (kernel_isa() == Isa::generic) {
    for (int i = 2; i <= n; ++i) {
      const double tl = linear_t(i);
      if (tl == c.t(i)) continue;
      add(i, tl, sensible(i, tl));
    }
  } else {
    // Most nodes do not move: the linear temperatures and their terms on
    // vectors, then the sum over the nodes that moved, in node order.
    std::array<double, nd + 2> tl, own;
    std::array<std::uint64_t, nd / 64 + 2> moved;
    linear_conversion(c, dt, m.pc.ls, e.thin_step, tl.data(), own.data(), moved.data());
    for (int w = 0; w <= n / 64; ++w)
      for (std::uint64_t b = moved[static_cast<std::size_t>(w)]; b != 0; b &= b - 1) {
        const auto i = static_cast<std::size_t>(64 * w + __builtin_ctzll(b));
        add(static_cast<int>(i), tl[i], own[i]);
      }
  }
  e.conversion = conv;
}

void energy_structure_begin(Model& m) {
  EnergyBudget& e = m.energy;
  e.h_struct = e.h_last;
  e.nosnow_struct = m.col.nosnow;
  // Merges add the old-level sources of the pair; only the last snow node,
  // dropped, takes its own along.
  e.top_sources = m.col.bbo(m.col.n);
  e.top_solar = 0.5 * m.col.sabso(m.col.n);
}

void energy_structure_end(Model& m, bool changed) {
  if (!changed) return;  // the old level is as the step left it
  EnergyBudget& e = m.energy;
  const double h = column_heat(m.col, m.lt, m.pc, true);
  const double dh = h - e.h_struct;
  EnergyTerms s;
  s.dh = dh;
  if (m.col.nosnow == 1 && e.nosnow_struct == 0) {
    s.dropped = dh;
    e.sources_lost -= e.top_sources;
    e.solar_lost -= e.top_solar;
  } else {
    s.merged = dh;
  }
  e.snow_before = m.col.n > m.col.nsoil;
  e.h_last = h;
  e.run += s;
  e.period += s;
}

}  // namespace talvern
