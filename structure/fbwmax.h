#pragma once

namespace talvern {

// Bulk water density of a node of porosity por whose pores are full of liquid.
double fbwmax(double por);

}  // namespace talvern
