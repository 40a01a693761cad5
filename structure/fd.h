#pragma once

namespace talvern {

// Grain diameter (m) of snow of density rho (kg/m^3).
double fd(double rho);

}  // namespace talvern
