/*
 * Describes the output variables in three tables and computes their values from the model at the
 * end of a period. The tables and the value arrays share the enums ser, eb and prof as indices, so
 * a table row and its number are tied together by position alone. period_values gathers the
 * scalars, and energy_values copies the period's energy terms. append_profile adds one variable of
 * the node profile per call to a buffer that the caller owns.
 */
#include "output/series.h"

#include "output/clock.h"
#include "model/model.h"

namespace talvern {

// The row order must follow the enum ser, since a writer pairs series_info[i] with v[i]. The
// compiler refuses a row too many, but a row too few just leaves the last entry with empty names.
// A row of four strings takes the default "time: point"; snrof, the one amount over the period,
// states its own.
const std::array<VarInfo, ser::count> series_info{{
    {"snw", "surface_snow_amount", "snow water equivalent", "kg m-2"},
    {"snd", "surface_snow_thickness", "snow depth", "m"},
    {"tsns", "surface_temperature", "temperature of the top node", "K"},
    {"tsg", "", "temperature at the snow/ground interface", "K"},
    {"tas", "air_temperature", "air temperature of the met record", "K"},
    {"nnode", "", "number of nodes in the column", "1"},
    {"snrof", "", "water that left the base of the snow in the period", "kg m-2", "time: sum"},
    {"snowcc", "", "cold content of the snow", "J m-2"},
    {"rss", "surface_net_downward_shortwave_flux", "net solar radiation at the surface", "W m-2"},
    {"rls", "surface_net_downward_longwave_flux", "net longwave radiation at the surface", "W m-2"},
    {"hfss", "surface_upward_sensible_heat_flux", "sensible heat flux, upward positive", "W m-2"},
    {"hfls", "surface_upward_latent_heat_flux", "latent heat flux, upward positive", "W m-2"},
    {"hfprc", "", "heat brought by rain, counted from liquid water at 273.15 K, downward positive",
     "W m-2"},
    {"hfgrnd", "downward_heat_flux_at_ground_level_in_snow",
     "heat flux from the snow into the ground, downward positive (0 without snow)", "W m-2"},
}};

// Rows stand in the order of the enum eb. Each names "time: sum" because the default would mark
// these amounts over the period as values at its end.
const std::array<VarInfo, eb::count> energy_info{{
    {"eb_dh", "", "change of the column's heat content (counted from liquid water at 273.15 K)",
     "J m-2", "time: sum"},
    {"eb_surface", "",
     "radiation, sensible and latent heat at the surface, with the heat content of the vapour "
     "exchanged",
     "J m-2", "time: sum"},
    {"eb_prcp", "", "heat content of the rain and snow that joined the column", "J m-2",
     "time: sum"},
    {"eb_base", "", "heat content of the water that left at the base of the snow", "J m-2",
     "time: sum"},
    {"eb_linear", "",
     "surface flux the heat equation took, linearised, beyond the flux at the new temperature",
     "J m-2", "time: sum"},
    {"eb_snowliq", "", "latent heat of new snow's liquid water, frozen by the heat equation",
     "J m-2", "time: sum"},
    {"eb_vapice", "", "heat of fusion of the vapour a melting top node exchanges from its ice",
     "J m-2", "time: sum"},
    {"eb_rainfirst", "",
     "rain heat of the last period that a period's first step takes with the new period's rain",
     "J m-2", "time: sum"},
    {"eb_curve", "",
     "sensible heat of melt-zone nodes whose temperature the freezing curve sets, not the solution",
     "J m-2", "time: sum"},
    {"eb_bottom", "", "heat the bottom node, held at its temperature, gave to the column", "J m-2",
     "time: sum"},
    {"eb_thin", "", "energy set by a thin top node's prescribed temperature", "J m-2",
     "time: sum"},
    {"eb_dropped", "", "heat content of the last snow node, dropped when the snow is gone",
     "J m-2", "time: sum"},
    {"eb_merged", "", "change of heat content in merging and splitting nodes", "J m-2",
     "time: sum"},
    {"eb_unconverged", "", "imbalance of steps accepted at the minimum length unconverged",
     "J m-2", "time: sum"},
    {"eb_residual", "", "energy budget residual: the change of heat content less every term",
     "J m-2", "time: sum"},
}};

std::array<double, eb::count> energy_values(const Model& m) {
  const EnergyTerms& e = m.energy.period;
  return {e.dh,         e.surface,    e.prcp,   e.base, e.linear,  e.snow_liquid,
          e.vapour_ice, e.rain_first, e.conversion, e.bottom, e.thin, e.dropped,
          e.merged,     e.unconverged, e.residual};
}

// Rows stand in the order of the enum prof, whose constants also select the case in
// append_profile. A new variable therefore needs an enum entry, a row here and a case there.
const std::array<VarInfo, prof::count> profile_info{{
    {"z", "height", "height of the node's mid-point above the ground surface", "m"},
    {"z_bot", "", "height of the node's bottom above the ground surface", "m"},
    {"z_top", "", "height of the node's top above the ground surface", "m"},
    {"dz", "", "node thickness", "m"},
    {"t_node", "", "node temperature", "K"},
    {"rho_node", "", "bulk density of the node", "kg m-3"},
    {"ice_mass", "", "ice per unit area in the node", "kg m-2"},
    {"liq_mass", "", "liquid water per unit area in the node", "kg m-2"},
    {"grain_d", "", "grain diameter", "m"},
    {"ltype", "", "layer type of the node", "1"},
    {"is_snow", "", "1 for a snow node, 0 for soil", "1"},
}};

// Reads the state as it stands when called, so it has to run after the period's last step and
// before the next met record replaces m.met.
PeriodValues period_values(const Model& m) {
  const Column& c = m.col;
  const SnowTotals& s = m.diag.snow;
  // Nodes 1 to nsoil are soil and those above them snow, so n = nsoil means bare ground.
  const bool snow = c.n > c.nsoil;
  PeriodValues p;
  p.time = met_seconds(m.met);
  auto& v = p.v;
  v[ser::snw] = s.swe;
  v[ser::snd] = s.hs;
  // Node n is the top of the column: the snow surface, or the top soil node when there is no snow.
  v[ser::tsns] = c.t(c.n);
  v[ser::tsg] = m.diag.tsg;
  v[ser::tas] = m.met.tkair;
  v[ser::nnode] = c.n;
  v[ser::snrof] = m.diag.outflow;
  v[ser::snowcc] = s.cc;
  // The terms of the energy-budget table, as it prints them at the end of the
  // period: fluxes toward the surface are positive there.
  v[ser::rss] = m.met.qsnet;
  v[ser::rls] = m.sf.qlwnet;
  // Turns the model's sign, positive toward the surface, into upward positive. Subtracting from
  // 0.0 instead of negating gives 0 and not -0 for a zero flux.
  v[ser::hfss] = 0.0 - m.sf.qsen;
  v[ser::hfls] = 0.0 - m.sf.qlat;
  // The rain's heat counted from liquid water at the melting point, not from
  // 0 K as the surface balance carries it: rain that joins the snow brings
  // cl (tprcp - 273.15) per kg. On bare ground the surface balance already
  // counts it from the surface temperature, at which the rain runs off.
  v[ser::hfprc] = snow ? m.pc.cl * 1000.0 * m.met.rainrate * (m.met.tprcp - tfreeze_d) : m.sf.qprcp;
  // The table's heat from the soil into the snow, counted downward; it is
  // only kept up to date while there is snow.
  v[ser::hfgrnd] = snow ? 0.0 - 2.0 * m.sf.qgrnd : 0.0;
  return p;
}

// The buffer grows by n values per call and what it already holds is kept, so profiles of
// successive periods can be laid end to end.
void append_profile(const Model& m, int k, std::vector<float>& out) {
  const Column& c = m.col;
  const int n = c.n;
  // The old size marks where this profile starts. The pointer is taken after the resize because
  // growing the vector may move its storage.
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  float* o = out.data() + at;  // node i at o[i - 1]
  switch (k) {
    case prof::z:
    case prof::z_bot:
    case prof::z_top: {
      // Heights from the thicknesses: the ground surface is the top of the
      // top soil node.
      double zb = 0.0;
      // Starts at the bottom of the soil. With two soil nodes of 0.1 and 0.2 m, zb begins at -0.3;
      // node 1 then spans -0.3 to -0.2 with its middle at -0.25, node 2 ends at 0, and the first
      // snow node starts there.
      for (int i = 1; i <= c.nsoil; ++i) zb -= c.dz(i);
      for (int i = 1; i <= n; ++i) {
        const double z = k == prof::z_bot ? zb : k == prof::z_top ? zb + c.dz(i) : zb + 0.5 * c.dz(i);
        o[i - 1] = static_cast<float>(z);
        // Moves to the next node's bottom, so it must come after z is worked out from this node's.
        zb += c.dz(i);
      }
      return;
    }
    case prof::dz:
      for (int i = 1; i <= n; ++i) o[i - 1] = static_cast<float>(c.dz(i));
      return;
    case prof::t_node:
      for (int i = 1; i <= n; ++i) o[i - 1] = static_cast<float>(c.t(i));
      return;
    case prof::rho_node:
      for (int i = 1; i <= n; ++i) o[i - 1] = static_cast<float>(c.bt(i));
      return;
    case prof::ice_mass:
      // bw counts ice and liquid together, so the ice is what remains after bl. With bw = 300, bl
      // = 20 and dz = 0.05 this gives 14 kg of ice, and the liq_mass case gives 1 kg of liquid.
      for (int i = 1; i <= n; ++i) o[i - 1] = static_cast<float>((c.bw(i) - c.bl(i)) * c.dz(i));
      return;
    case prof::liq_mass:
      for (int i = 1; i <= n; ++i) o[i - 1] = static_cast<float>(c.bl(i) * c.dz(i));
      return;
    case prof::grain_d:
      for (int i = 1; i <= n; ++i) o[i - 1] = static_cast<float>(c.d(i));
      return;
    case prof::ltype:
      for (int i = 1; i <= n; ++i) o[i - 1] = static_cast<float>(c.ltype(i));
      return;
    case prof::is_snow:
      for (int i = 1; i <= n; ++i) o[i - 1] = i > c.nsoil ? 1.0f : 0.0f;
      return;
    default:
      // An unknown k takes back the resize, so the buffer keeps its former length and gains no
      // zeros.
      out.resize(at);
      return;
  }
}

}  // namespace talvern
