#pragma once

namespace talvern {

// Vapour pressure over water (mb) at temperature t (K) and relative
// humidity rh (%); e0 is the saturation pressure at the triple point (mb).
double fvaprw(double t, double rh, double e0);

}  // namespace talvern
