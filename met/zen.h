#pragma once

#include "column/state.h"

namespace talvern {

struct MetSaved;

// Position of the sun at clock time h (hours) of day met.jday at latitude
// cfg.xlat with longitude correction cfg.xlongc (degrees). When met.newday = 1
// the day's declination (sv.sind, sv.cosd) and solar-noon time sv.tnoon
// (hours) are recomputed; otherwise the values in sv are used. Writes the
// cosine of the zenith angle sv.cosz and the hour angle sv.hang (radians).
void zen(const RunConfig& cfg, const MetState& met, double h, MetSaved& sv);

}  // namespace talvern
