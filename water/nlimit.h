// Stretches of wet snow in which liquid water flows.
#pragma once

#include "column/state.h"

namespace talvern {

// Finds the runs of adjacent snow nodes whose old effective saturation is
// positive, from the surface downward: stretch 1 is the highest. For stretch j,
// fs.nlim[j][1] is its top node and fs.nlim[j][2] its bottom node. Reads n,
// nsoil and sso; stops the run when more than 15 stretches are needed.
void nlimit(const Column& c, FlowSegs& fs);

}  // namespace talvern
