#pragma once

namespace talvern {

// Porosity and effective porosity from the ice volume fraction.
void porosty(double& por, double& epor, double vice, double vsolid, int lcode);

}  // namespace talvern
