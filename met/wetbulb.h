#pragma once

namespace talvern {

// Wet-bulb temperature (K) of air at temperature t (K) holding vapour at
// pressure e (mb), under barometric pressure bp (mb).
double wetbulb(double t, double e, double bp);

}  // namespace talvern
