// Thermal parameters of the nodes for one solution of the heat equation.
#pragma once

#include "column/state.h"

namespace talvern {

// Fills ci, ct, dbldt, cdt, akn, acv, tfac, toff, hliq and hflow of nodes
// 2..n from the old temperatures (to, td, td13, dlf) and the current water
// content, thickness and flux (bw, bt, fl, dz, u, udiv), with thk already set
// for every node and vstor from the vapour diffusion. Node 1 is the fixed
// bottom boundary and is not touched.
void thparam(Column& c, const LayerTypes& lt, const PhysConst& pc, const StepCtl& st);

}  // namespace talvern
