#pragma once

namespace talvern {

// Bulk water density of a node of porosity por whose pores are full of liquid.
inline double fbwmax(double por) {
  const double x = 917.0 * (1.0 - por) + 1000.0 * por;
  return x > 1000.0 ? 1000.0 : x;
}

}  // namespace talvern
