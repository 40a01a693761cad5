// Densities and saturation of one node: how its volume is shared between
// soil solids, ice, liquid water and air, derived from its primary state.
#pragma once

#include "column/state.h"
#include "numerics/isa.h"
#include "structure/fbwmax.h"
#include "structure/fd.h"
#include "structure/fliquid.h"
#include "structure/fsat.h"
#include "structure/layer_runs.h"
#include "structure/nmelt.h"
#include "structure/porosty.h"

namespace talvern {

// The material constants of a node as DENSITY reads them.
struct DensityMaterial {
  double bwmin = 0.0;   // bound (minimum) bulk water density (kg/m^3)
  double abnd43 = 0.0;  // bound-water curve term abnd^(4/3)
  double rhodry = 0.0;  // dry bulk density (kg/m^3), 0 for snow
  double afree = 0.0;   // free-water curve coefficient (1/K)
  double ssr = 0.0;     // residual liquid saturation
  double vsolid = 0.0;  // volume fraction of the solids
  int lcode = 1;        // material code: 1 snow, above 1 soil
};

// The material of node i: the constants of its layer type and its own ssr.
DensityMaterial node_material(const Column& c, const LayerTypes& lt, int i);

// Derives node i's phase, densities, porosity and saturation on level lv
// (its primary state: to, bwo, blo, dzo, sso or t, bw, bl, dz, ss)
// (see density.cpp) with the melt flag melt: 0 takes the liquid from the
// freezing curve, otherwise the node keeps the heat solver's liquid. Writes
// the level's primary fields (a saturated or melted-away node changes its
// thickness and water density) and the derived fields td, td13, fl, dlf, bi,
// bt, mass, por, epor, vice, vliq; reads ipond. Returns true when the node
// is snow whose ice has all melted (it is shrunk to nothing); the caller
// decides whether to flag it for removal.
[[nodiscard]] bool density(Column& c, int i, Level lv, const DensityMaterial& mat, int melt);

// DENSITY of node i on the old level with a melt flag of 0 (the liquid content
// taken from the freezing curve), as at start-up and after a rejected step;
// a melted-away node is flagged in idel.
void density_old(Column& c, const LayerTypes& lt, int i);
// DENSITY of node i on the new level with the node's own melt flag; a
// melted-away node is flagged in idel.
void density_new(Column& c, const LayerTypes& lt, int i);
// density_new of nodes 1..n in one loop without branches: the same results,
// node for node, with the kernels of the instruction set isa (by default the
// one chosen for the run).
void density_new_column(Column& c, const LayerTypes& lt, Isa isa);
void density_new_column(Column& c, const LayerTypes& lt);
// The same for the runs of layer types found before.
void density_new_column(Column& c, const LayerTypes& lt, const LayerRuns& runs, Isa isa);

}  // namespace talvern
