#pragma once

namespace talvern {

// Vapour pressure (mb) at temperature t (K) and relative humidity rh (%):
// over ice at or below the freezing point, over water above it.
double fvapri(double t, double rh, double e0);

}  // namespace talvern
