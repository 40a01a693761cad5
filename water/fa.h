// Hydraulic conductivity of snow for liquid water.
#pragma once

namespace talvern {

// Conductivity (kg/m^2-s) of snow of grain diameter d (m), bulk ice density bi
// and dry bulk density rhodry (kg/m^3) at effective saturation ss; the flux
// leaving a node is fa(...)*ss^3. Zero for a dry node (ss < 0) and for
// saturated snow (ss >= 1 with no dry material).
double fa(double d, double bi, double rhodry, double ss);

}  // namespace talvern
