// Thermal conductivity of a soil node.
#pragma once

namespace talvern {

// Kersten-number interpolation between the dry conductivity kdry and the
// saturated one (unfrozen: ksatu; frozen: from ice, water and solids).
// to: old temperature (K); vice, vliq: volume fractions of ice and liquid;
// kspow: solids conductivity to the power of the solids fraction; itext: 1
// coarse texture, otherwise fine; por: porosity; fl: liquid fraction.
// Returns W/m-K.
double thrk(double to, double vice, double vliq, double kspow, int itext, double kdry,
            double ksatu, double por, double fl);

}  // namespace talvern
