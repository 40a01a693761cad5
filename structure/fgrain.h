// Grain growth of one snow node.
#pragma once

namespace talvern {

// New grain diameter (m) after a step of dt seconds from the old diameter dold:
// vapour-driven growth in dry snow (g1, flux counted up to 1e-6 kg/m^2/s),
// liquid-driven growth in wet snow (g2). The caller limits the result to 0.005 m.
double fgrain(double g1, double g2, double vflux, double dold, double vliq, double dt);

}  // namespace talvern
