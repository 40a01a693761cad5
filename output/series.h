// The values of one met period that the CSV and NetCDF outputs write: the
// series of the period and the profile of the column at its end. Both
// writers name, describe and order them from the same table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace talvern {

struct Model;

// The series of one period, in the order of `series_info`.
namespace ser {
enum : int {
  snw, snd, tsns, tsg, tas, nnode, snrof, snowcc, rss, rls, hfss, hfls, hfprc, hfgrnd, count
};
}  // namespace ser

struct VarInfo {
  std::string_view name;           // the variable / column name
  std::string_view standard_name;  // CF standard name, empty when none fits
  std::string_view long_name;
  std::string_view units;          // UDUNITS form
  // How the period's value is formed: "time: point" for a value at the end of
  // the period, "time: sum" for an amount over it, "time: mean" for a mean.
  std::string_view cell_methods = "time: point";
};

extern const std::array<VarInfo, ser::count> series_info;

struct PeriodValues {
  std::int64_t time = 0;  // seconds since 1970-01-01 of the period's record
  std::array<double, ser::count> v{};
};

// The series of the period that has just ended (called from period_end).
PeriodValues period_values(const Model& m);

// The energy budget of the period (NetCDF only), in the order of `energy_info`:
// the change of the column's heat content and the terms that make it up.
namespace eb {
enum : int {
  dh, surface, prcp, base, linear, snow_liquid, vapour_ice, rain_first, conversion, bottom, thin, dropped, merged,
  unconverged, residual, count
};
}  // namespace eb

extern const std::array<VarInfo, eb::count> energy_info;

// The period's energy terms (called from period_end).
std::array<double, eb::count> energy_values(const Model& m);

// The profile of the column, bottom node first.
namespace prof {
enum : int {
  z, z_bot, z_top, dz, t_node, rho_node, ice_mass, liq_mass, grain_d, ltype, is_snow, count
};
}  // namespace prof

extern const std::array<VarInfo, prof::count> profile_info;

// Appends the n values of profile variable k, node 1 first, to `out`, in
// the single precision that the NetCDF file keeps (layer types and flags are
// small whole numbers, exact in it).
void append_profile(const Model& m, int k, std::vector<float>& out);

}  // namespace talvern
