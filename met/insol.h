#pragma once

#include <array>

namespace talvern {

// Solar radiation on a horizontal surface under up to three cloud layers
// (cloud[1..3], icltyp[1..3]: low, middle, high), with multiple reflection
// between the layers and the ground of albedo albs. Site and clock time as
// for zen. sind, cosd, tnoon and edist (square of the Earth-Sun distance
// factor) are the day's quantities, recomputed when newday = 1. Gives the
// total q, its direct and diffuse parts qdir and qdif, cosz and hang.
// With isolar = 2 a newday call only refreshes the day's quantities: q is 0
// and qdir, qdif keep their values.
void insol(double xlat, double xlongc, int jday, const std::array<double, 4>& cloud,
           const std::array<int, 4>& icltyp, double prcp, double albs, double h, double& q,
           double& cosz, double& sind, double& cosd, double& tnoon, double& edist, int newday,
           double& qdir, double& qdif, double& hang, int isolar);

}  // namespace talvern
