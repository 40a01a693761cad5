// Limits on the initial water content of a soil node.
#pragma once

#include <ostream>

namespace talvern {

// Keeps the bulk water density bw (kg/m^3) of a soil node between the water
// its grains always hold, bwmin (kg/m^3), and 95 % of the pore space filled
// with ice of density rhoi (kg/m^3); por is the porosity of the soil. Raising
// bw to bwmin warns on the console; a soil whose bwmin does not fit in its
// pores stops the run.
void wlimit(double& bw, double bwmin, double rhoi, double por, std::ostream& console);

}  // namespace talvern
