#pragma once

#include "textio/stop.h"

namespace talvern {

// Bulk liquid density of water of bulk density bw at depression td. Inline: it
// is evaluated for every node on every pass.
inline double fliquid(double bw, double td, double bwmin, double abnd43, double td13, double dlf) {
  if (td < 0.0) stop("negative value for td found in function fliquid");
  double bl = (bw - bwmin) * dlf;
  // Bound soil water follows bwmin / (1 + abnd43 * td^(4/3)).
  if (bwmin > 0.0) bl += bwmin / (1.0 + abnd43 * td13 * td);
  return bl;
}

}  // namespace talvern
