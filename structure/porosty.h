#pragma once

namespace talvern {

// Porosity and effective porosity from the ice volume fraction. Inline: it is
// evaluated for every node on every pass.
inline void porosty(double& por, double& epor, double vice, double vsolid, int lcode) {
  if (lcode <= 1) {
    por = 1.0 - vice;
    epor = por;
  } else {
    por = 1.0 - vsolid;
    epor = por - vice;
  }
  if (por > 1.0) por = 1.0;
  if (por < 0.0) por = 0.0;
  if (epor > 1.0) epor = 1.0;
  if (epor < 0.0) epor = 0.0;
}

}  // namespace talvern
