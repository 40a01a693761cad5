#pragma once

#include "column/state.h"

namespace talvern {

struct MetSaved;

// Solar radiation q (W/m^2) on a horizontal surface at hour h of the
// period's day met.jday under up to three cloud layers (met.cloud[1..3],
// met.icltyp[1..3]: low, middle, high; met.prcp > 0 means overcast), with
// multiple reflection between the layers and the ground of albedo albs. Site
// cfg.xlat, cfg.xlongc as for zen. Writes the solar geometry sv.cosz,
// sv.hang and the direct and diffuse parts sv.qdir, sv.qdif; the day's
// quantities sv.sind, sv.cosd, sv.tnoon and sv.edist (square of the
// Earth-Sun distance factor) are recomputed when met.newday = 1. With
// cfg.isolar = 2 a newday call only refreshes the day's quantities: q is 0
// and qdir, qdif keep their values.
void insol(const RunConfig& cfg, const MetState& met, double albs, double h, double& q,
           MetSaved& sv);

}  // namespace talvern
