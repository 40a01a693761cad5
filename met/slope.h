#pragma once

#include "column/state.h"

namespace talvern {

struct MetSaved;

// Diffuse radiation of the high cloud layer on the slope from the previous
// call, kept for high-cloud types that do not define their own.
struct SlopeSaved {
  double dh = 0.0;  // W/m^2
};

// Carries the solar radiation from a horizontal surface onto a surface of
// slope angle cfg.slope and azimuth cfg.azim (degrees, counterclockwise from
// north) at latitude cfg.xlat. Reads the sun's cosz (given: the caller
// chooses it), the albedo albs of the surroundings, met.cloud[1],
// met.icltyp[3], met.fclear, and of sv the hour angle hang (radians), sind
// and cosd of the day, the parts qdir and qdif on the horizontal and the
// middle and high covers fm and fh seen through the layers below. q: in, the
// total on the horizontal; out, the total on the slope. Writes sv.sinz,
// sv.dazim (angle between the slope azimuth and the sun's, radians),
// sv.cosdaz, sv.coss, sv.sins, the direct sv.qdirs and diffuse sv.qdifs on
// the slope, sv.qref reflected onto it by the surroundings and sv.slope.
// When q <= 0 only q, qdirs and qref are set (to 0). The caller guarantees
// cosz > 0.
void slope(const RunConfig& cfg, const MetState& met, double cosz, double albs, double& q,
           MetSaved& sv);

}  // namespace talvern
