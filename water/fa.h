// Hydraulic conductivity of snow for liquid water.
#pragma once

namespace talvern {

// Conductivity (kg/m^2-s) of snow of grain diameter d (m), bulk ice density bi
// and dry bulk density rhodry (kg/m^3) at effective saturation ss; the flux
// leaving a node is fa(...)*ss^3. Zero for a dry node (ss < 0) and for
// saturated snow (ss >= 1 with no dry material).
double fa(double d, double bi, double rhodry, double ss);

// The two parts of fa: the conductivity of the matrix where water flows, and
// whether water flows at saturation ss. fa = fa_flows(...) ? fa_matrix(...) : 0.
double fa_matrix(double d, double bi, double rhodry);
bool fa_flows(double rhodry, double ss);

// fa_matrix in two halves, for callers that take the exps of many nodes at
// once: fa_matrix = fa_matrix_of(d, exp(fa_exponent(bi, rhodry))).
// Permeability grows with the square of the grain size and falls off
// exponentially with the density of the matrix.
inline double fa_exponent(double bi, double rhodry) { return -0.0078 * (bi + rhodry); }
inline double fa_matrix_of(double d, double e) { return 421290000.0 * (d * d) * e; }

}  // namespace talvern
