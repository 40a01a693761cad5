// Estimate of a node's new effective saturation for the secant of its outflow.
#pragma once

namespace talvern {

// Real root y of (ak/2)*y^3 + cpor*dzdt*y = cpor*dzdt*sso - du - uoup/2 + sm:
// the node's own water balance over the step when the inflow across its upper
// face stays at its old value uoup. ak: conductivity (kg/m^2-s); du: half the
// old net outflow (kg/m^2-s); sm: melt supply (kg/m^2-s); cpor: liquid per
// unit of effective saturation (kg/m^3); dzdt: thickness over step (m/s).
double fssest(double sso, double ak, double du, double uoup, double sm, double cpor,
              double dzdt);

}  // namespace talvern
