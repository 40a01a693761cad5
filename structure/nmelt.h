#pragma once

namespace talvern {

// 1 when tlow <= t <= tup (the melt zone), else 0.
int nmelt(double t, double tup, double tlow);

}  // namespace talvern
