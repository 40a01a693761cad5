// Columns for the tests: layer types and nodes filled the way a run fills
// them, so that a test states only what it is about.
//
// Three forms:
// - snow_type / soil_type / set_node: layer types with their melt-zone limits
//   and nodes whose old and new levels agree, the derived fields worked out
//   here from the freezing curve (the heat routines' tests);
// - SnowColumn: a clay soil under snow, nodes stacked from the bottom with
//   their derived fields from the model's own density_old (the structure
//   routines' tests);
// - sand_under_snow: a printed profile, node by node from a table, with the
//   water level the report does not read filled with 999 (the report tests).
#pragma once

#include <initializer_list>
#include <string>

#include "column/state.h"

namespace talvern::test {

// ------------------------------------------------------------ layer types
// Melt-zone limits of layer type k from its freezing-curve coefficients.
void meltzone(LayerTypes& lt, int k, const PhysConst& pc);

// Snow: no dry solids, freezing-curve coefficient 100.
void snow_type(LayerTypes& lt, int k, const PhysConst& pc);

// A soil of plasticity plast, dry density 1300 kg/m^3, solids 2700 kg/m^3.
void soil_type(LayerTypes& lt, int k, const PhysConst& pc, double plast);

// Two layer types: a soil of plasticity 0.2 (type 1) under snow (type 2).
void soil_and_snow_types(LayerTypes& lt, const PhysConst& pc);

// Node i of layer type k at temperature T (K) with bulk water bw (kg/m^3),
// thickness dz (m) and conductivity thk (W/m-K): both levels, and the derived
// fields the heat routines read, consistent with the freezing curve.
void set_node(Column& c, const LayerTypes& lt, int i, int k, double T, double bw, double dz,
              double thk);

// ------------------------------------------------------ snow on clay soil
constexpr double ci_factor = 7.800000190734863;  // 7.8 in single precision
constexpr double ci_offset = 13.300000190734863; // 13.3 in single precision

// Soil nodes of layer type 1 (clay) below snow nodes of layer type 2, built
// on the old level and with both levels equal, as after an accepted step.
struct SnowColumn {
  Column c;
  LayerTypes lt;
  PhysConst pc;
  MetState met;
  StepCtl st;

  SnowColumn();
  // The new level of node i set to its old level.
  void sync(int i);
  // Soil node above the current top (only before any snow is added).
  void add_soil(double t, double bw, double dz);
  // Dry snow node of temperature t, bulk water bw and thickness dz on top.
  void add_snow(double t, double bw, double dz, double dgrain = 2e-4);
};

// Water of the nodes lo..hi (kg/m^2).
double water(const Column& c, int lo, int hi);

// Enthalpy (J/m^2) of snow nodes lo..hi relative to ice at the melting point:
// sensible heat of the mass at specific heat ci, plus the latent heat of the
// liquid that the freezing curve 1/(1 + (a*td)^2) holds at each temperature.
double enthalpy(const Column& c, int lo, int hi, double ci, double a, double lf);

// ------------------------------------------------------- printed profiles
// One node of a printed profile, with the fields the report tables show.
struct ProfileNode {
  int type;
  const char* name;
  double t, dz, z, bt, bw, bl, ct, thk, d;
};

// The records the report writers read.
struct ReportRecords {
  Column c;
  LayerTypes lt;
  RunConfig cfg;
  MetState met;
  StepCtl st;
  RunStats rs;
};

// Which water level a table reads.
enum class WaterLevel { old_level, new_level };

// Sand (layer type 1, melt zone 272.0..273.10 K) under snow (type 2, melt
// zone 273.0..273.14 K), nodes 1..n from `nodes` bottom first, nsoil soil
// nodes, soil surface at zsoil. The bulk and liquid water go to the level
// `shown`; the other level holds 999 so that a table reading it shows.
void sand_under_snow(Column& c, LayerTypes& lt, int nsoil, double zsoil,
                     std::initializer_list<ProfileNode> nodes, WaterLevel shown);

}  // namespace talvern::test
