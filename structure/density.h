// Densities and saturation of one node: how its volume is shared between
// soil solids, ice, liquid water and air, derived from its primary state.
#pragma once

#include "column/state.h"
#include "structure/fbwmax.h"
#include "structure/fd.h"
#include "structure/fliquid.h"
#include "structure/fsat.h"
#include "structure/nmelt.h"
#include "structure/porosty.h"

namespace talvern {

// Derives the node's phase, densities, porosity and saturation (see
// density.cpp). Arguments in the traditional order; callers pass either the
// old-level (to, bwo, blo, dzo, sso) or the new-level (t, bw, bl, dz, ss)
// fields of the node.
void density(double& t, double& bw, double& td, double& td13, double& fl, double& bl,
             double& bi, double& bt, double& mass, double bwmin, double abnd43,
             double rhodry, double afree, int melt, double& dz, double& dlf, double& ss,
             double rhoi, double ssr, double& por, double vsolid, int lcode, int& idel,
             double& epor, int ipond, double& vice, double& vliq, double rhow);

// DENSITY of node i on the old level with a melt flag of 0 (the liquid content
// taken from the freezing curve), as at start-up and after a rejected step.
void density_old(Column& c, const LayerTypes& lt, const PhysConst& pc, int i);
// DENSITY of node i on the new level with the node's own melt flag.
void density_new(Column& c, const LayerTypes& lt, const PhysConst& pc, int i);


}  // namespace talvern
