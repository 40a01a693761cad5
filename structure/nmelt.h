#pragma once

namespace talvern {

// 1 when tlow <= t <= tup (the melt zone), else 0.
inline int nmelt(double t, double tup, double tlow) { return (t <= tup && t >= tlow) ? 1 : 0; }

}  // namespace talvern
